// The driver's checks around opening the port: what a run refuses, and what it tells the user.
//
//   refuse_overlong(argc, argv)  1 after one line on standard error when a command does not fit
//                                the command buffer (252 bytes at most); 0 when all fit.
//   open_standard_streams()      opens /dev/null on each of descriptors 0, 1 and 2 that is
//                                closed, so the port can never take a standard stream's number.
//                                1 when all three are open; 0 when /dev/null cannot be opened.
//   refuse_non_terminal(port)    1 after one line on standard error naming what is at
//                                /dev/ttyUSB1 when the open port is not a terminal (a regular
//                                file, a FIFO, a socket, another device); 0 for a terminal.
//   explain_open_failure(error)  after the open's own perror line, a line or two for the
//                                troubles users meet: what is at the path when it is no
//                                character device (whatever the error; a link that leads
//                                nowhere, and then the ports present), the serial ports
//                                present (no such file), what keeps the user out (permission
//                                denied), another program holding the port (busy), a node no
//                                device answers (ENXIO, EIO). Nothing for other errors.
#pragma once

int refuse_overlong(int argc, const char *const argv[]);
int open_standard_streams();
int refuse_non_terminal(int port);
void explain_open_failure(int error);
