// report: every message ttycmd writes to standard error, each one whole line in one write.
//
//   kProgram                      "ttycmd", the name every message starts with ("ttycmd: ").
//   report(format, ...)           "ttycmd: ", the text printf makes of format and its
//                                 arguments, and a newline: at most kReportMax bytes, the
//                                 newline included; a longer text is cut and still ends in it.
//   report_error(error, format, ...)  the same with ": " and strerror(error) after the text, as
//                                 perror writes it.
//   begin_report(most)            begins a message put together piece by piece (the ports
//                                 listed): a line of at most `most` bytes (kReportMax unless
//                                 given), newline included, that starts with "ttycmd: ", the
//                                 one place the prefix is made, for the messages above too.
//                                 There is one such line, in static storage: each call starts
//                                 it anew, so a message being put together is ended before the
//                                 next one is begun.
//   end_report(line)              ends that message with its newline and writes it in one
//                                 write.
//   report_text(text, length)     writes a line that needs no prefix ("write failed!\n") or that
//                                 was made whole already, as it stands.
//
// A standard error left non-blocking (a pipe or terminal shared with a slow reader, or stopped
// with ^S) is waited on rather than losing the message. When standard error cannot take the
// message at all there is nowhere left to say so: the run's status still tells.
#pragma once

#include "text_line.h"

#include <cstddef>

constexpr const char *kProgram = "ttycmd";
constexpr std::size_t kReportMax = 4096;

[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);
[[gnu::format(printf, 2, 3)]] void report_error(int error, const char *format, ...);
TextLine &begin_report(std::size_t most = kReportMax);
void end_report(TextLine &line);
void report_text(const char *text, std::size_t length);
