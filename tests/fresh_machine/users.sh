# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work and here are fresh_machine.sh's, which sources this file
# Sourced by fresh_machine.sh: the users of a fresh root and their terminals. A user is made
# with a password, and allowed or refused by sudo; their commands run at a pty of their own,
# where the password is typed as a person would when sudo asks, the prompts are counted, and
# the command install-deps gives for root is run by root as printed, from another directory.
# They use what fresh_machine.sh defines: root, work, here, say, fail, in_root, clone_to.

# add_user NAME [sudo|refused]: an ordinary user with a 0700 home holding a clone of the commit
# and the password "NAME-password"; with sudo, sudo installed and the user allowed everything
# after typing that password (an admin's usual rule); refused: sudo installed, the user not in
# its rules (a lab or student account).
add_user() {
    in_root /dev/null root "useradd --create-home --shell /bin/bash $1 && chmod 0700 /home/$1 &&
        echo '$1:$1-password' | chpasswd" || { fail "useradd $1"; return 1; }
    if [ -n "${2:-}" ]; then
        in_root /dev/null root "apt-get install -y -qq sudo >/dev/null" ||
            { fail "installing sudo"; return 1; }
    fi
    if [ "${2:-}" = sudo ]; then
        in_root /dev/null root "echo '$1 ALL=(ALL) ALL' >/etc/sudoers.d/$1 &&
            chmod 0440 /etc/sudoers.d/$1" || { fail "allowing sudo for $1"; return 1; }
    fi
    clone_to "/home/$1/ttycmd" "$1"
}
# at_terminal LOG USER COMMAND: COMMAND run as USER at a terminal of its own (a pty made by
# script, the user's controlling terminal), typing USER's password at each sudo prompt; its
# output (with the terminal's CRs taken out) in LOG and shown as it comes, prompts set to how
# many times sudo asked and over_prompt to how many times something followed sudo's prompt
# before the password was typed. The command's status.
# sudo turns the terminal's echo off before it writes its prompt, and the typed password is not
# echoed: anything in the log past a prompt's end when the password goes in was written over
# the prompt. The pause before typing is a person's; a command that writes nothing there passes
# however long or short it is.
at_terminal() {
    local log=$1 user=$2 command=$3 fifo pid status seen=0 shown=0 said=$SECONDS n ends
    over_prompt=0
    say "$user, at a terminal: $command"
    fifo=$(mktemp -u "$work/tty.XXXXXX")
    mkfifo "$fifo"
    # Held open here, so that the terminal never reads an end of input while the command runs.
    exec 8<>"$fifo"
    : >"$log.raw"
    FRESH_ENTER=$here/enter_root.sh FRESH_ROOT=$root FRESH_USER=$user FRESH_COMMAND=$command \
        script -qfec 'exec unshare -m --propagation private "$FRESH_ENTER" --tty "$FRESH_ROOT" \
            "$FRESH_USER" "$FRESH_COMMAND"' /dev/null <&8 >"$log.raw" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        # Where each of sudo's prompts so far ends, in bytes.
        mapfile -t ends < <(grep -abo '\[sudo\] password for [^:]*: ' "$log.raw" |
            awk '{ colon = index($0, ":"); print substr($0, 1, colon - 1) + length($0) - colon }')
        while [ "$seen" -lt "${#ends[@]}" ]; do
            sleep 3 # a person reads the prompt and types
            [ "$(stat -c %s "$log.raw")" -eq "${ends[seen]}" ] || over_prompt=$((over_prompt + 1))
            printf '%s-password\n' "$user" >&8
            seen=$((seen + 1))
        done
        n=$(wc -l <"$log.raw")
        if [ "$n" -gt "$shown" ]; then
            sed -n "$((shown + 1)),${n}p" "$log.raw" | tr -d '\r' | sed 's/^/    /'
            shown=$n said=$SECONDS
        elif [ $((SECONDS - said)) -ge 10 ]; then
            say "still running, no line for 10 s: $user: $command"
            said=$SECONDS
        fi
    done
    wait "$pid"
    status=$?
    exec 8>&-
    rm -f "$fifo"
    tr -d '\r' <"$log.raw" >"$log"
    tail -n +"$((shown + 1))" "$log" | sed 's/^/    /'
    prompts=$seen
    return "$status"
}
# expect_prompts WHAT MOST: sudo asked at most MOST times, and nothing followed its prompt
# before the password was typed.
expect_prompts() {
    if [ "$prompts" -gt "$2" ]; then
        fail "$1: sudo asked $prompts times"
    elif [ "$over_prompt" -gt 0 ]; then
        fail "$1: output written after sudo's prompt, before the password was typed"
    else
        say "ok: $1: sudo asked $prompts time(s)"
    fi
}
# for_root LOG: the command install-deps gave for root, the last one in LOG.
for_root() {
    sed -n 's/^install-deps: .* needs root or sudo; as root run: //p' "$1" | tail -n 1
}
# as_root_elsewhere LOG COMMAND WHAT: root runs COMMAND, as printed, from another directory.
as_root_elsewhere() {
    if [ -z "$2" ]; then
        fail "$3: no command for root"
        return 1
    fi
    in_root "$1" root "cd /tmp && $2" || { fail "$3: the command for root failed: $2"; return 1; }
    say "ok: $3: root ran the printed command from /tmp"
}
# left_in_tmp USER: what USER's commands left in the root's /tmp, but install-deps' lock, which
# runs side by side share and which stays by design.
left_in_tmp() {
    find "$root/tmp" -mindepth 1 -user "$(stat -c %u "$root/home/$1")" \
        ! -path "$root/tmp/ttycmd-install-deps.lock" -printf '%P '
}
