// ttycmd's messages on standard error.
#include "report.h"

#include "text_line.h"
#include "write_whole.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

void report_text(const char *text, std::size_t length)
{
    // Whatever the error, the message is lost: ttycmd's status is all that is left to tell.
    int saved = errno;
    (void)write_whole(STDERR_FILENO, text, length);
    errno = saved;
}

// The line is made in a buffer of its own, never in stdio's: one write puts it on a terminal or
// pipe whole, so two programs writing to the same standard error cannot interleave within it.
// Its 4 KiB are in static storage, not on the stack: a message must come out under the smallest
// stack the exchange runs in (ulimit -s 16), deep in the advice after a failed open too.
static TextLine message(kReportMax);

TextLine &begin_report(std::size_t most)
{
    message.restart(most);
    message.add(kProgram);
    message.add(": ");
    return message;
}

void end_report(TextLine &line)
{
    line.end();
    report_text(line.text(), line.length());
}

// C varargs on purpose: the format attribute in report.h lets the compiler check every message's
// conversions against its arguments, which a parameter pack would not.
// NOLINTNEXTLINE(cert-dcl50-cpp)
void report(const char *format, ...)
{
    TextLine &line = begin_report();
    va_list arguments;
    va_start(arguments, format);
    line.add_format(format, arguments);
    va_end(arguments);
    end_report(line);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): as report.
void report_error(int error, const char *format, ...)
{
    TextLine &line = begin_report();
    va_list arguments;
    va_start(arguments, format);
    line.add_format(format, arguments);
    va_end(arguments);
    line.add(": ");
    line.add(strerror(error));
    end_report(line);
}
