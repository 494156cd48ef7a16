// list_serial_ports(link_at_port): one line on standard error, for an open that found no node at
// the port's path: the USB serial ports the kernel has, sorted, each as its adapter names itself,
// and a second with the link that puts the first with a node at /dev/ttyUSB1 (ln -sf where
// link_at_port says a link that leads nowhere is there already); or that the kernel has ttyUSB1
// but its node is missing (and the mknod that makes it); or that no adapter is present.
#pragma once

void list_serial_ports(bool link_at_port);
