// retry_interrupted(call): the one place where system calls interrupted by a signal are made
// again; call() is made until it returns anything but -1 with errno EINTR, and that is returned.
//
// A blocking read or write on a terminal returns -1 with errno EINTR when a caught signal
// arrives while it waits, and a write that had already moved some bytes returns that short
// count instead. ttycmd's own handlers (as PID 1) end the run, but a debugger, strace, or a
// caller that embeds these calls may catch one; the call is simply made again, nothing is
// printed or counted for it.
#pragma once

#include <cerrno>

template <typename Call>
auto retry_interrupted(Call call) -> decltype(call())
{
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}
