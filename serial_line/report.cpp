// ttycmd's messages on standard error.
#include "report.h"

#include "write_whole.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The line is made in a buffer of its own, never in stdio's: one write puts it on a terminal or
// pipe whole, so two programs writing to the same standard error cannot interleave within it.
struct Message {
    char text[kReportMax + 1];
    std::size_t length = 0;

    [[gnu::format(printf, 2, 0)]] void add(const char *format, va_list arguments)
    {
        int made = vsnprintf(text + length, sizeof text - length, format, arguments);
        if (made > 0)
            length += static_cast<std::size_t>(made);
        length = std::min(length, kReportMax - 1);
    }

    void add_text(const char *piece)
    {
        std::size_t room = kReportMax - 1 - length;
        std::size_t size = strnlen(piece, room);
        memcpy(text + length, piece, size);
        length += size;
    }

    void send()
    {
        text[length++] = '\n';
        report_text(text, length);
    }
};

} // namespace

void report_text(const char *text, std::size_t length)
{
    // Whatever the error, the message is lost: ttycmd's status is all that is left to tell.
    int saved = errno;
    (void)write_whole(STDERR_FILENO, text, length);
    errno = saved;
}

// "ttycmd: " and the text printf makes of format and its arguments.
[[gnu::format(printf, 2, 0)]] static void begin(Message &message, const char *format,
                                                va_list arguments)
{
    message.add_text(kProgram);
    message.add_text(": ");
    message.add(format, arguments);
}

// C varargs on purpose: the format attribute in report.h lets the compiler check every message's
// conversions against its arguments, which a parameter pack would not.
// NOLINTNEXTLINE(cert-dcl50-cpp)
void report(const char *format, ...)
{
    Message message;
    va_list arguments;
    va_start(arguments, format);
    begin(message, format, arguments);
    va_end(arguments);
    message.send();
}

// NOLINTNEXTLINE(cert-dcl50-cpp): as report.
void report_error(int error, const char *format, ...)
{
    Message message;
    va_list arguments;
    va_start(arguments, format);
    begin(message, format, arguments);
    va_end(arguments);
    message.add_text(": ");
    message.add_text(strerror(error));
    message.send();
}
