// list_serial_ports(): one line on standard error, for an open that found no node at the port's
// path: the USB serial ports the kernel has, sorted, each as its adapter names itself; or that
// the kernel has ttyUSB1 but its node is missing (and the mknod that makes it); or that no
// adapter is present.
#pragma once

void list_serial_ports();
