// Standard output: what ttycmd prints to its console stream, and how it reaches the console.
#include "standard_output.h"
#include "report.h"
#include "write_whole.h"

#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

static FILE *own_stream;
static bool stdout_gone;
// All that is printed to the stream is printed to what stdout_stream() returned, so a call to
// that is where text may come in; stdio's own stdout, which anything may print to, may always
// hold some.
bool standard_output_detail::may_hold = true;

// Standard output that cannot take what was printed (a full disk, a pipe nobody reads with
// SIGPIPE ignored) ends the run at once, as cat does: going on would send the next command, or
// read the device's data and throw it away. Whatever stdio still holds is dropped: a checker
// such as valgrind flushes every stream once more as the process ends, and the text must not be
// tried, nor the failure told, twice.
[[noreturn]] static void stdout_failed(int error)
{
    stdout_gone = true;
    report_error(error, "writing standard output failed");
    _exit(1);
}

// stdio hands whatever it has buffered to this function, in order. It is written whole here or
// the run ends, so stdio never sees a failed or short write: a failed fflush would leave the
// buffer in a state the C library does not document, and EAGAIN on a descriptor left
// non-blocking is only a wait.
static ssize_t console_write(void * /*cookie*/, const char *text, std::size_t length)
{
    if (!stdout_gone && !write_whole(STDOUT_FILENO, text, length))
        stdout_failed(errno);
    return static_cast<ssize_t>(length);
}

void stdout_to_buffer()
{
    // The console becomes a stream of ttycmd's own whose writes go through console_write (a
    // custom stream, which glibc and musl both have; stdout itself cannot be replaced, musl
    // declares it const). Fully buffered even on a terminal, into a buffer of ours: what was
    // printed leaves at each flush, which comes before every wait on the port, so a pipe, a file
    // and a terminal all see each line before ttycmd blocks, and the interrupt key loses nothing.
    // Between two flushes ttycmd prints a few hundred bytes at most, so each flush is one write.
    static char buffer[BUFSIZ];
    cookie_io_functions_t calls = {nullptr, console_write, nullptr, nullptr};
    FILE *stream = fopencookie(nullptr, "w", calls);
    if (stream == nullptr) {
        // Its allocation failed (a small RLIMIT_DATA): nothing was written, nor is anything lost.
        report_error(errno, "cannot set up standard output");
        _exit(1);
    }
    setvbuf(stream, buffer, _IOFBF, sizeof buffer);
    fflush(stdout);
    own_stream = stream;
}

// Without stdout_to_buffer (a test of the port calls alone) the console is stdio's own stdout.
FILE *stdout_stream()
{
    standard_output_detail::may_hold = true;
    return own_stream != nullptr ? own_stream : stdout;
}

void flush_stdout()
{
    // Only what is buffered needs to go: on an empty stream fflush would still lock it and
    // sync it, where a look at what is pending costs a few instructions. Without
    // stdout_to_buffer stdio's own stream is flushed as usual, and its failure ends the run the
    // same way.
    FILE *stream = stdout_stream();
    standard_output_detail::may_hold = own_stream == nullptr;
    if (__fpending(stream) == 0)
        return;
    if (fflush(stream) != 0 && own_stream == nullptr)
        stdout_failed(errno);
}

int finish_stdout(int status)
{
    flush_stdout();
    return status;
}

// What a write in print_straight left of its text (a signal, a full pipe, a failure): written
// whole here, or the run ends.
void standard_output_detail::print_rest(const char *text, std::size_t length, ssize_t written)
{
    std::size_t done = written > 0 ? static_cast<std::size_t>(written) : 0;
    if (!write_whole(STDOUT_FILENO, text + done, length - done))
        stdout_failed(errno);
}
