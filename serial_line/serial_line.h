// serial_line: the operations on the open serial port.
//
//   fd                   the open port's descriptor; set by main before any call below.
//   initport(fd)         puts the port into ttycmd's line mode (38400 8N1, XON/XOFF, raw output,
//                        canonical input without echo or signal characters). Returns 1, always;
//                        a failure of tcgetattr/tcsetattr leaves the port as it was.
//   writeport(fd, cmd)   appends '\n' to cmd in place (cmd's buffer needs strlen + 2 bytes),
//                        writes the whole line, then prints "lenght:0x%x\n" with the length
//                        without the newline. Returns 1 when the whole line is out, 0 when a
//                        write failed (after printing "write failed!\n" on standard error).
//   PrintReceivedData()  prints every read from fd as puts would (its text up to the first zero
//                        byte, and a newline) until the 9999th empty line, then prints
//                        " count %f\n". Returns 1 then; 0 when the device hung up or a read
//                        failed (after one line on standard error saying which). After a read
//                        of 0 bytes it waits for input before reading again.
//
//   kPort                "/dev/ttyUSB1", the one port ttycmd works with.
//   kCommandMax          252: the longest command that fits the 254-byte command buffer with
//                        the newline and terminator that writeport appends.
//   kCommandBufferSize   254: the driver's command buffer.
//
// Beside them: line_settings.h, the settings initport writes. The process's console, which
// these operations print through, is console/: report.h, every message on standard error (one
// home for the "ttycmd: " prefix); standard_output.h, the console's stream (the driver's
// stdout_to_buffer and finish_stdout); write_whole.h, the whole writes that the port, standard
// output and standard error share; interrupted.h, the retry of a call a signal interrupted.
#pragma once

#include <cstddef>
#include <cstdio>

extern int fd;

int initport(int port);
int writeport(int port, char *command);
int PrintReceivedData();

constexpr const char *kPort = "/dev/ttyUSB1";
constexpr std::size_t kCommandBufferSize = 254;
constexpr std::size_t kCommandMax = kCommandBufferSize - 2;
