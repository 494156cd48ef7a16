// Standard output: what the driver, the writer and the reader print, and how it leaves.
//
//   stdout_to_buffer()   makes the console a fully buffered stream of ttycmd's own on standard
//                        output, whose every write goes out whole; stdout_stream() is that
//                        (stdio's stdout before the call), which everything ttycmd prints goes
//                        to; flush_stdout() pushes what it holds out of the process. ttycmd
//                        flushes before every wait on the port and every write to standard
//                        error, so nothing printed waits in the process.
//   finish_stdout(st)    flushes stdout for the last time and returns st.
//                        Standard output that fails (anything but EAGAIN, which is waited out)
//                        ends the process at once, in any of these calls: one line on standard
//                        error, "ttycmd: writing standard output failed: <error text>", exit 1.
//
//   print_straight(text, length)  writes text to standard output at once, whole, past stdio's
//                                 buffer: what that holds goes out first, so the order stays
//                                 as printed. Standard output that fails ends the run as
//                                 flush_stdout does.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

void stdout_to_buffer();
FILE *stdout_stream();
void flush_stdout();
int finish_stdout(int status);

// print_straight is inline: a flood of received lines comes through it, one write a line as cat
// makes, and with nothing printed to the stream since its last flush it costs a look at a flag.
namespace standard_output_detail {
extern bool may_hold; // the stream may hold text: stdout_stream() was called since the flush
void print_rest(const char *text, std::size_t length, ssize_t written);
} // namespace standard_output_detail

inline void print_straight(const char *text, std::size_t length)
{
    if (standard_output_detail::may_hold)
        flush_stdout();
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written != static_cast<ssize_t>(length))
        standard_output_detail::print_rest(text, length, written);
}
