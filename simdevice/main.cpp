// simdevice: the simulated device, for trying ttycmd (or anything else) without an adapter.
//
//   simdevice run COMMAND [ARG...]   runs COMMAND with the device's pty at /dev/ttyUSB1, in a
//                                    private mount namespace; exits with COMMAND's status.
//   simdevice --help                 the usage and the device's command set.
#include "port_namespace.h"
#include "pty_device.h"

#include <cstdio>
#include <cstring>
#include <string>

static void usage(FILE *to)
{
    fputs("usage: simdevice run COMMAND [ARG...]\n"
          "Runs COMMAND with a simulated line-protocol device at /dev/ttyUSB1, inside a private\n"
          "mount namespace (root, or an unprivileged user namespace), e.g.\n"
          "  simdevice run build/ttycmd ID \"ECHO hello\" BYE\n\n",
          to);
    fputs(simdevice::help_text(), to);
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 3 || strcmp(argv[1], "run") != 0) {
        usage(stderr);
        return 2;
    }
    std::string problem = sandbox::namespace_problem();
    if (!problem.empty()) {
        fprintf(stderr, "simdevice: %s\n", problem.c_str());
        return 125;
    }

    simdevice::PtyDevice device;
    device.start();
    sandbox::PortRun run;
    run.argv.assign(argv + 2, argv + argc);
    run.port = device.slave_path();
    if (run.argv[0].find('/') == std::string::npos) {
        // execv takes a path: a bare name is run through env, which looks it up in PATH the
        // way a shell would.
        run.argv.insert(run.argv.begin(), "/usr/bin/env");
    }
    int status = sandbox::wait_exit(sandbox::spawn_with_port(run), 1e9);
    // The device stays up until the program is done: closing the master earlier would throw
    // away replies the program has not read yet.
    device.stop();
    return status;
}
