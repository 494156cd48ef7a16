// end_on_signals_as_init(): when ttycmd is PID 1 (the entry point of a container, or a run under
// `unshare -p -f`), SIGINT, SIGTERM and SIGHUP end the run with status 128 + the signal's number,
// as their default action ends it anywhere else. Elsewhere it installs nothing.
#pragma once

void end_on_signals_as_init();
