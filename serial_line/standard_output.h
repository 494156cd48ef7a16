// The console inside serial_line: what the writer and the reader print, and how it leaves.
// The driver's calls (stdout_to_buffer, flush_stdout, finish_stdout) are in serial_line.h.
//
//   print_straight(text, length)  writes text to standard output at once, whole, bypassing
//                                 stdio (whose buffer must be empty: flush first). Standard
//                                 output that fails ends the run as flush_stdout does.
#pragma once

#include <cstddef>

void print_straight(const char *text, std::size_t length);
