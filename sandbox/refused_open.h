// The port's open refused as a security module refuses it (AppArmor, SELinux): the node's mode
// would let the user in, yet the open fails with EACCES.
//
//   refuse_port_open()   puts the calling process (and what it execs) under a Landlock domain
//                        in which every file may be read and written but /dev/ttyUSB1, whose
//                        open then fails with EACCES; O_PATH opens, stat and the like are not
//                        touched. true when done; false, errno set, where Landlock is missing
//                        (a kernel before 5.13, or without it among its security modules).
//                        Plain system calls only: safe in a child forked from threads.
#pragma once

bool refuse_port_open();
