// usb_serial_guest: boots the emulated machine of the usb-serial tests and plays the device on
// the adapter that is the guest's ttyUSB1 (or its only one), following the guest's console;
// guest_init.sh describes the markers it prints.
//
//   usb_serial_guest GUEST CACHE_DIR RUN_DIR
//     GUEST      two: two adapters from boot on, ttyUSB0 and ttyUSB1 (the exchange, the settings
//                and both unplug scenarios); one: a single adapter, ttyUSB0 (no ttyUSB1).
//     CACHE_DIR  what provision.sh made: guest/kernel, guest/initramfs.gz, or skip-reason.
//     RUN_DIR    gets console.log (the guest's console as it came), host.log (what the host did,
//                and when), and wire-NAME.bin (the bytes the device read during scenario NAME).
//
// Exit status 0 when the guest ran its scenarios and powered off; 77 when the machine cannot be
// had here (the reason is printed); 1 otherwise. QEMU is killed by its pid once it runs past the
// deadline, so a hang in the guest ends the test instead of stalling it.
#include "adapter_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A guest that has not powered off by then hangs: a cold run on a busy 2-core machine needs
// about a fifth of it.
constexpr double kDeadlineSeconds = 150;
// How long QEMU may take to open its sockets.
constexpr double kConnectSeconds = 20;

const Clock::time_point started = Clock::now();
std::ofstream host_log;

double elapsed()
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void note(const std::string &text)
{
    char stamp[32];
    snprintf(stamp, sizeof stamp, "[%6.2f s] ", elapsed());
    printf("%s%s\n", stamp, text.c_str());
    fflush(stdout);
    host_log << stamp << text << '\n' << std::flush;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

int connect_unix(const std::string &path)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_fd < 0)
        return -1;
    if (connect(socket_fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

// The QEMU monitor protocol, just enough to unplug and plug an adapter: one JSON object a line.
class Qmp {
public:
    ~Qmp()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int descriptor() const { return fd_; }
    bool connect(const std::string &path)
    {
        fd_ = connect_unix(path);
        if (fd_ < 0)
            return false;
        send(R"({"execute":"qmp_capabilities"})");
        return true;
    }
    void send(const std::string &command)
    {
        note("qmp> " + command);
        std::string line = command + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            ssize_t put = write(fd_, line.data() + sent, line.size() - sent);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
            } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
                struct pollfd out = {fd_, POLLOUT, 0};
                poll(&out, 1, 100);
            } else {
                note("qmp: write failed");
                return;
            }
        }
    }
    // The complete lines that arrived; an empty list when there are none yet.
    std::vector<std::string> receive()
    {
        char bytes[4096];
        ssize_t got;
        while ((got = read(fd_, bytes, sizeof bytes)) > 0)
            pending_.append(bytes, static_cast<std::size_t>(got));
        std::vector<std::string> lines;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    int fd_ = -1;
    std::string pending_;
};

// One emulated FTDI adapter on the guest's xHCI bus, at a fixed port, always plugged (without
// it the guest's numbering would follow whichever socket is connected first).
struct Adapter {
    std::string id;
    std::string chardev;
    std::string port;
    std::string socket;

    std::string device_options() const
    {
        return "usb-serial,id=" + id + ",bus=xhci.0,port=" + port + ",chardev=" + chardev +
               ",always-plugged=on";
    }
    std::string device_add() const
    {
        return R"({"execute":"device_add","arguments":{"driver":"usb-serial","id":")" + id +
               R"(","bus":"xhci.0","port":")" + port + R"(","chardev":")" + chardev +
               R"(","always-plugged":true}})";
    }
    std::string device_del() const
    {
        return R"({"execute":"device_del","arguments":{"id":")" + id + R"("}})";
    }
};

bool looks_like_base64(const std::string &line)
{
    return !line.empty() &&
           line.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
               std::string::npos;
}

// Everything that happens during one boot: the console, the device, the adapter's plug.
class Session {
public:
    Session(std::string run_dir, Adapter adapter)
        : run_dir_(std::move(run_dir)), adapter_(std::move(adapter))
    {
    }

    void console_line(const std::string &line);
    void qmp_lines();
    void poll_conditions();

    AdapterPump *pump = nullptr;
    Qmp qmp;
    bool powered_off = false;
    int failures = 0;
    double ready_at = -1;

private:
    void unplug();
    void plug();

    std::string run_dir_;
    Adapter adapter_;
    std::string scenario_;
    long unplug_after_ = -1;
    bool plugged_ = true;
    bool unplugging_ = false;
    bool plug_wanted_ = false;
};

void Session::console_line(const std::string &line)
{
    // A marker may follow text that was printed without a newline (the firmware's, the kernel's).
    std::size_t marker = line.find("@@ ");
    if (marker == std::string::npos) {
        if (!looks_like_base64(line))
            note("guest| " + line);
        return;
    }
    note("guest| " + line);
    std::istringstream words(line.substr(marker + 3));
    std::string word, rest;
    words >> word;
    std::getline(words >> std::ws, rest);

    if (word == "ready_cs") {
        ready_at = elapsed();
    } else if (word == "begin") {
        scenario_ = rest;
    } else if (word == "end") {
        // The guest says "end" after ttycmd has exited, so every byte ttycmd sent is out of
        // QEMU by now: in the socket, if not read yet.
        std::string wire;
        if (pump != nullptr) {
            pump->drain();
            wire = pump->take_segment();
        }
        write_file(run_dir_ + "/wire-" + rest + ".bin", wire);
        note("device read " + std::to_string(wire.size()) + " bytes during " + rest);
        scenario_.clear();
        unplug_after_ = -1;
    } else if (word == "unplug") {
        unplug();
    } else if (word == "unplug_after") {
        unplug_after_ = std::strtol(rest.c_str(), nullptr, 10);
    } else if (word == "plug") {
        if (unplugging_)
            plug_wanted_ = true; // once QEMU has said the old one is gone
        else if (!plugged_)
            plug();
    } else if (word == "poweroff") {
        powered_off = true;
    }
}

void Session::unplug()
{
    if (!plugged_ || unplugging_ || pump == nullptr)
        return;
    note("unplugging " + adapter_.id + " after " + std::to_string(pump->segment_size()) +
         " bytes of " + scenario_);
    pump->set_answering(false);
    qmp.send(adapter_.device_del());
    unplugging_ = true;
    unplug_after_ = -1;
}

void Session::plug()
{
    note("plugging " + adapter_.id + " in again");
    qmp.send(adapter_.device_add());
    if (pump != nullptr)
        pump->set_answering(true);
    plugged_ = true;
    plug_wanted_ = false;
}

void Session::qmp_lines()
{
    for (const std::string &line : qmp.receive()) {
        if (line.find("\"QMP\"") != std::string::npos || line == R"({"return": {}})")
            continue;
        note("qmp< " + line);
        if (line.find("\"error\"") != std::string::npos)
            failures++;
        if (line.find("\"DEVICE_DELETED\"") != std::string::npos &&
            line.find("\"" + adapter_.id + "\"") != std::string::npos) {
            unplugging_ = false;
            plugged_ = false;
            if (plug_wanted_)
                plug();
        }
    }
}

void Session::poll_conditions()
{
    if (unplug_after_ >= 0 && pump != nullptr &&
        pump->segment_size() >= static_cast<std::size_t>(unplug_after_))
        unplug();
}

pid_t start_qemu(const std::vector<std::string> &argv, int output)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(output, 1);
    dup2(output, 2);
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    perror("usb_serial_guest: cannot run qemu-system-x86_64");
    _exit(127);
}

int run(const std::string &guest, const std::string &cache, const std::string &run_dir)
{
    std::string reason = read_file(cache + "/skip-reason");
    if (!reason.empty()) {
        printf("SKIP: %s", reason.c_str());
        return 77;
    }
    if (access((cache + "/guest/ready").c_str(), F_OK) != 0) {
        printf("the machine is not provisioned: %s/guest/ready is missing (see "
               "usb_serial.provision)\n",
               cache.c_str());
        return 1;
    }
    int adapters = guest == "two" ? 2 : guest == "one" ? 1 : 0;
    if (adapters == 0) {
        printf("usage: usb_serial_guest two|one CACHE_DIR RUN_DIR\n");
        return 1;
    }
    for (std::size_t slash = run_dir.find('/', 1);; slash = run_dir.find('/', slash + 1)) {
        mkdir(run_dir.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
    host_log.open(run_dir + "/host.log", std::ios::trunc);

    // Socket paths are short-lived and must stay under 108 bytes: they go to /tmp, not the
    // build tree.
    char sockets[] = "/tmp/ttycmd-usb-XXXXXX";
    if (mkdtemp(sockets) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::vector<Adapter> plugged;
    plugged.reserve(static_cast<std::size_t>(adapters));
    for (int n = 0; n < adapters; n++)
        plugged.push_back({"adapter" + std::to_string(n), "line" + std::to_string(n),
                           std::to_string(n + 1),
                           std::string(sockets) + "/line" + std::to_string(n) + ".sock"});
    std::string qmp_socket = std::string(sockets) + "/qmp.sock";

    // The machine: no network, 256 MiB, the serial console on QEMU's standard output.
    std::vector<std::string> argv = {"qemu-system-x86_64", "-accel", "tcg"};
    argv.insert(argv.end(), {"-nographic", "-no-reboot", "-nic", "none", "-m", "256"});
    const std::string append = "console=ttyS0 quiet panic=-1 ttycmd_guest=" + guest;
    argv.insert(argv.end(), {"-kernel", cache + "/guest/kernel"});
    argv.insert(argv.end(), {"-initrd", cache + "/guest/initramfs.gz"});
    argv.insert(argv.end(), {"-append", append, "-device", "qemu-xhci,id=xhci"});
    for (const Adapter &adapter : plugged) {
        argv.insert(argv.end(), {"-chardev",
                                 "socket,id=" + adapter.chardev + ",path=" + adapter.socket +
                                     ",server=on,wait=off",
                                 "-device", adapter.device_options()});
    }
    argv.insert(argv.end(), {"-qmp", "unix:" + qmp_socket + ",server=on,wait=off"});
    std::string command_line;
    for (const std::string &arg : argv)
        command_line += (command_line.empty() ? "" : " ") + arg;
    note("starting: " + command_line);

    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) {
        perror("pipe2");
        return 1;
    }
    pid_t qemu = start_qemu(argv, console[1]);
    close(console[1]);
    if (qemu < 0) {
        perror("fork");
        return 1;
    }
    fcntl(console[0], F_SETFL, O_NONBLOCK);

    // The device plays on the last adapter: ttyUSB1 on the two-adapter machine.
    Session session(run_dir, plugged.back());
    std::unique_ptr<AdapterPump> pump;
    std::ofstream console_log(run_dir + "/console.log", std::ios::binary | std::ios::trunc);
    std::string partial;
    bool console_open = true;
    bool killed = false;
    bool connected = false;

    while (console_open) {
        if (elapsed() > kDeadlineSeconds && !killed) {
            note("the guest is still running after " + std::to_string(kDeadlineSeconds) +
                 " s: killing QEMU (pid " + std::to_string(qemu) + ")");
            kill(qemu, SIGKILL);
            killed = true;
        }
        // QEMU opens its sockets at start; once closed (at power-off) they stay closed.
        if (!connected) {
            if (!pump) {
                int fd = connect_unix(plugged.back().socket);
                if (fd >= 0) {
                    pump = std::make_unique<AdapterPump>(fd);
                    session.pump = pump.get();
                    note("connected to " + plugged.back().chardev + " (" + plugged.back().id + ")");
                }
            }
            if (session.qmp.descriptor() < 0 && session.qmp.connect(qmp_socket))
                note("connected to QMP");
            connected = pump && session.qmp.descriptor() >= 0;
            if (!connected && elapsed() > kConnectSeconds && !killed) {
                note("QEMU did not open its sockets in time: killing it");
                kill(qemu, SIGKILL);
                killed = true;
            }
        }

        std::vector<struct pollfd> watched = {{console[0], POLLIN, 0}};
        if (pump)
            watched.push_back({pump->descriptor(), pump->events(), 0});
        if (session.qmp.descriptor() >= 0)
            watched.push_back({session.qmp.descriptor(), POLLIN, 0});
        poll(watched.data(), watched.size(), 100);

        // The console first: a marker that came with wire bytes is acted on before them.
        if (watched[0].revents != 0) {
            char bytes[8192];
            ssize_t got;
            while ((got = read(console[0], bytes, sizeof bytes)) > 0) {
                console_log.write(bytes, got);
                partial.append(bytes, static_cast<std::size_t>(got));
            }
            console_log.flush();
            if (got == 0)
                console_open = false;
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                std::string line = partial.substr(0, end);
                partial.erase(0, end + 1);
                while (!line.empty() && line.back() == '\r')
                    line.pop_back();
                session.console_line(line);
            }
        }
        if (pump && watched.size() > 1 && watched[1].revents != 0 &&
            !pump->service(watched[1].revents)) {
            note("QEMU closed the adapter's socket");
            session.pump = nullptr;
            pump.reset();
        }
        if (session.qmp.descriptor() >= 0)
            session.qmp_lines();
        session.poll_conditions();
    }

    int status = 0;
    waitpid(qemu, &status, 0);
    if (pump)
        write_file(run_dir + "/wire-all.bin", pump->wire());
    for (const Adapter &adapter : plugged)
        unlink(adapter.socket.c_str());
    unlink(qmp_socket.c_str());
    rmdir(sockets);

    bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    note(std::string("QEMU ") +
         (killed       ? "killed"
          : clean_exit ? "exited"
                       : "failed") +
         " (status " + std::to_string(status) + ")");
    if (session.ready_at >= 0)
        note("ttyUSB ports ready " + std::to_string(session.ready_at) + " s after QEMU started");
    if (!session.powered_off || killed || !clean_exit || session.failures > 0) {
        note("FAILED: the guest did not run all its scenarios to the end; see " + run_dir +
             "/console.log");
        return 1;
    }
    note("the guest ran its scenarios and powered off");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        fprintf(stderr, "usage: usb_serial_guest two|one CACHE_DIR RUN_DIR\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return run(argv[1], argv[2], argv[3]);
}
