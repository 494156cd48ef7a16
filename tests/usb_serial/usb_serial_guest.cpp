// usb_serial_guest: boots the emulated machine of the usb-serial tests and plays the device on
// the adapter that is the guest's ttyUSB1 (or its only one), following the guest's console;
// guest_init.sh describes the markers it prints.
//
//   usb_serial_guest GUEST CACHE_DIR RUN_DIR [ARCH]
//     GUEST      two: two adapters from boot on, ttyUSB0 and ttyUSB1 (the exchange, the settings
//                and both unplug scenarios); one: a single adapter, ttyUSB0 (no ttyUSB1),
//                then the scenarios on cdc_acm, whose device plays inside the guest, and
//                one on ttyS1, an 8250 whose device plays on a pty (wire-uart.bin); chips:
//                a single adapter too, then the scenarios on the USB-serial chips the guest's
//                gadget plays (chip_scenarios.sh), their device inside the guest as well.
//     CACHE_DIR  what provision.sh made: guest/kernel, guest/initramfs.gz, or skip-reason.
//     RUN_DIR    gets console.log (the guest's console as it came), host.log (what the host did,
//                and when), and wire-NAME.bin (the bytes the device read during scenario NAME).
//     ARCH       the guest's architecture, as provision.sh made it: amd64 (the default) or arm64.
//
// Exit status 0 when the guest ran its scenarios and powered off; 77 when the machine cannot be
// had here (the reason is printed); 1 otherwise. QEMU is killed by its pid once its console has
// been silent for kSilenceSeconds, so a hang in the guest ends the test instead of stalling it.
#include "files.h"
#include "machine.h"
#include "pty_device.h"
#include "run_record.h"
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A guest whose console has been silent that long hangs. It is not a budget for the boot, which
// takes as long as the machine makes it: the guest prints as each step ends, and its longest
// quiet step is a wait of its own clock (QEMU's follows the host's), 40 s at most (the watchdog
// of a ttycmd run; every other wait prints a note after 30 s at most).
constexpr double kSilenceSeconds = 150;
// QEMU opens its sockets as it starts, before the machine runs: one that has not opened them by
// then hangs, however busy the machine.
constexpr double kConnectSeconds = 120;
constexpr int kSkip = 77;

// 0 when CACHE holds a provisioned machine; the exit status to end with otherwise.
int check_provisioned(const std::string &cache)
{
    std::string reason = sandbox::read_file(cache + "/skip-reason");
    if (!reason.empty()) {
        printf("SKIP: %s", reason.c_str());
        return kSkip;
    }
    if (access((cache + "/guest/ready").c_str(), F_OK) != 0) {
        printf("the machine is not provisioned: %s/guest/ready is missing (see the output of "
               "its label's provision test)\n",
               cache.c_str());
        return 1;
    }
    return 0;
}

// One boot, from QEMU's start to the end of its console: the poll loop over the console, the
// adapter's socket and QMP.
class Boot {
public:
    Boot(const Machine &machine, const std::string &run_dir, pid_t qemu, int console)
        : machine_(machine), adapter_(machine.adapters.back()), qemu_(qemu), console_(console),
          console_log_(run_dir + "/console.log", std::ios::binary | std::ios::trunc),
          session_(run_dir, adapter_)
    {
        fcntl(console_, F_SETFL, O_NONBLOCK);
    }
    ~Boot() { close(console_); }
    Boot(const Boot &) = delete;
    Boot &operator=(const Boot &) = delete;

    void follow();
    bool killed() const { return killed_; }
    const Session &session() const { return session_; }

private:
    void kill_qemu(const std::string &why);
    void connect_sockets();
    std::vector<struct pollfd> wait_for_events();
    void read_console();
    void service_adapter(short revents);

    const Machine &machine_;
    // The device plays on the last adapter: ttyUSB1 on the two-adapter machine.
    const Adapter &adapter_;
    pid_t qemu_;
    int console_;
    std::ofstream console_log_;
    Session session_;
    std::unique_ptr<AdapterPump> pump_;
    std::string partial_;
    bool console_open_ = true;
    bool connected_ = false;
    bool killed_ = false;
    double last_output_ = 0; // when the console last brought anything (elapsed())
};

void Boot::follow()
{
    while (console_open_) {
        if (elapsed() - last_output_ > kSilenceSeconds)
            kill_qemu("the guest has printed nothing for " + std::to_string(kSilenceSeconds) +
                      " s");
        if (!connected_)
            connect_sockets();
        std::vector<struct pollfd> ready = wait_for_events();
        // The console first: a marker that came with wire bytes is acted on before them.
        if (ready[0].revents != 0)
            read_console();
        if (pump_ && ready.size() > 1 && ready[1].revents != 0)
            service_adapter(ready[1].revents);
        if (session_.qmp.descriptor() >= 0)
            session_.qmp_lines();
        session_.poll_conditions();
    }
}

void Boot::kill_qemu(const std::string &why)
{
    if (killed_)
        return;
    note(why + ": killing QEMU (pid " + std::to_string(qemu_) + ")");
    kill(qemu_, SIGKILL);
    killed_ = true;
}

// QEMU opens its sockets at start; once closed (at power-off) they stay closed.
void Boot::connect_sockets()
{
    if (!pump_) {
        int fd = connect_unix(adapter_.socket);
        if (fd >= 0) {
            pump_ = std::make_unique<AdapterPump>(fd);
            session_.pump = pump_.get();
            note("connected to " + adapter_.chardev + " (" + adapter_.id + ")");
        }
    }
    if (session_.qmp.descriptor() < 0 && session_.qmp.connect(machine_.qmp_socket))
        note("connected to QMP");
    connected_ = pump_ && session_.qmp.descriptor() >= 0;
    if (!connected_ && elapsed() > kConnectSeconds)
        kill_qemu("QEMU did not open its sockets in time");
}

// The console, then the adapter's socket and QMP once connected; a tenth of a second at most.
std::vector<struct pollfd> Boot::wait_for_events()
{
    std::vector<struct pollfd> watched = {{console_, POLLIN, 0}};
    if (pump_)
        watched.push_back({pump_->descriptor(), pump_->events(), 0});
    if (session_.qmp.descriptor() >= 0)
        watched.push_back({session_.qmp.descriptor(), POLLIN, 0});
    poll(watched.data(), watched.size(), 100);
    return watched;
}

void Boot::read_console()
{
    char bytes[8192];
    ssize_t got;
    while ((got = read(console_, bytes, sizeof bytes)) > 0) {
        last_output_ = elapsed();
        console_log_.write(bytes, got);
        partial_.append(bytes, static_cast<std::size_t>(got));
    }
    console_log_.flush();
    if (got == 0)
        console_open_ = false;
    for (const std::string &line : guest_console::take_lines(partial_))
        session_.console_line(line);
}

void Boot::service_adapter(short revents)
{
    if (pump_->service(revents))
        return;
    note("QEMU closed the adapter's socket");
    session_.pump = nullptr;
    pump_.reset();
}

// The boot's verdict, from QEMU's wait status and what the session saw.
int verdict(const Boot &boot, int status, const std::string &run_dir)
{
    bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const char *end = boot.killed() ? "killed" : clean_exit ? "exited" : "failed";
    note(std::string("QEMU ") + end + " (status " + std::to_string(status) + ")");
    const Session &session = boot.session();
    if (session.ready_at() >= 0)
        note("ttyUSB ports ready " + std::to_string(session.ready_at()) + " s after QEMU started");
    if (!session.powered_off() || boot.killed() || !clean_exit || session.failures() > 0) {
        note("FAILED: the guest did not run all its scenarios to the end; see " + run_dir +
             "/console.log");
        return 1;
    }
    note("the guest ran its scenarios and powered off");
    return 0;
}

int boot_machine(const Machine &machine, const std::string &run_dir)
{
    note("starting: " + command_line(machine.argv));
    int console[2];
    if (pipe2(console, O_CLOEXEC) != 0) {
        perror("usb_serial_guest: pipe2");
        return 1;
    }
    pid_t qemu = start_qemu(machine.argv, console[1]);
    close(console[1]);
    if (qemu < 0) {
        perror("usb_serial_guest: fork");
        close(console[0]);
        return 1;
    }
    Boot boot(machine, run_dir, qemu, console[0]);
    boot.follow();
    int status = 0;
    waitpid(qemu, &status, 0);
    return verdict(boot, status, run_dir);
}

int run(const std::string &guest, const std::string &cache, const std::string &run_dir,
        const std::string &arch)
{
    if (int status = check_provisioned(cache); status != 0)
        return status;
    // Socket paths must stay under 108 bytes, so they are in /tmp, not the build tree.
    sandbox::ScratchDir sockets("ttycmd-usb");
    Machine machine = plan_machine(guest, cache, sockets.path(), arch);
    if (machine.adapters.empty()) {
        printf("usage: usb_serial_guest two|one|chips CACHE_DIR RUN_DIR [amd64|arm64]\n");
        return 1;
    }
    if (!open_host_log(run_dir) || !sockets.made()) {
        printf("usb_serial_guest: cannot make %s or %s\n", run_dir.c_str(), sockets.path().c_str());
        return 1;
    }
    // The one-adapter PC guest's ttyS1: the device plays on a pty here, which has no carrier.
    std::unique_ptr<simdevice::PtyDevice> uart;
    if (guest == "one" && arch == "amd64") {
        uart = std::make_unique<simdevice::PtyDevice>();
        uart->start();
        add_uart(machine, uart->slave_path());
    }
    int status = boot_machine(machine, run_dir);
    if (uart)
        sandbox::save_file(run_dir + "/wire-uart.bin", uart->wire());
    return status;
}

} // namespace

// main's parameters as C++ gives them; cppcheck would have argv a const array.
// cppcheck-suppress constParameter
int main(int argc, char *argv[])
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: usb_serial_guest two|one|chips CACHE_DIR RUN_DIR [amd64|arm64]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return run(argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "amd64");
}
