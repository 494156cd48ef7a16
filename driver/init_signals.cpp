// The interrupt key, `docker stop` and a hang-up for a ttycmd that is PID 1.
#include "init_signals.h"

#include <unistd.h>

#include <csignal>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Everything printed is written out before each wait on the port, so all that a default action
// would have left on the console is there already; what is still in the buffer would have been
// lost to the default action too. _exit is safe in a handler; stdio is not, so nothing flushes.
void end_run(int signal)
{
    _exit(128 + signal);
}

} // namespace

// The kernel gives the first process of a PID namespace no default action for these signals: one
// it has no handler for is dropped when it is sent, whoever sends it, and so is a signal it sends
// itself after restoring SIG_DFL, so re-raising cannot end it. A handler that exits with 128 + N
// gives the parent (a shell, unshare, the container runtime) the status a shell shows for a
// process the signal ended. A signal whose action was inherited as ignored (nohup) stays
// ignored, as it would elsewhere.
void end_on_signals_as_init()
{
    if (getpid() != 1)
        return;
    for (int signal : kEndingSignals) {
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = end_run;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}
