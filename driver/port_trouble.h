// What ttycmd says when the port cannot be used: the open failed, or what it opened is no port
// to drive. The files in port_trouble/ decide what is said; this is their one interface.
//
//   explain_open_failure(error)  after the open's own perror line, a line or two for the
//                                troubles users meet: what is at the path when it is no
//                                character device (whatever the error; a link that leads
//                                nowhere, and then the ports present), the serial ports
//                                present (no such file), what keeps the user out (permission
//                                denied), another program holding the port (busy), a node no
//                                device answers (ENXIO, EIO). Nothing for other errors.
//   port_refused(port)           true after one line on standard error when the open port is
//                                no terminal (naming what is at /dev/ttyUSB1: a regular file,
//                                a FIFO, a socket, another device), is the pty multiplexer
//                                (/dev/ptmx) or is ttycmd's own terminal; false for a
//                                terminal ttycmd may drive.
#pragma once

void explain_open_failure(int error);
bool port_refused(int port);
