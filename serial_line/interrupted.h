// The one place where system calls interrupted by a signal are made again.
//
// A blocking read or write on a terminal returns -1 with errno EINTR when a caught signal
// arrives while it waits, and a write that had already moved some bytes returns that short
// count instead. ttycmd catches no signal itself, but a debugger, strace, or a caller that
// embeds these calls may; the call is simply made again, nothing is printed or counted for it.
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
