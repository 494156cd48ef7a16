// The driver's checks before the port is opened: what a run needs before it may start.
//
//   commands_fit(argc, argv)     true when every command fits the command buffer (252 bytes at
//                                most); false after one line on standard error naming the
//                                first that does not.
//   open_standard_streams()      opens /dev/null on each of descriptors 0, 1 and 2 that is
//                                closed, so the port can never take a standard stream's number.
//                                true when all three are open; false (after one line on
//                                standard error, where it is open) when /dev/null cannot be
//                                opened.
#pragma once

bool commands_fit(int argc, const char *const argv[]);
bool open_standard_streams();
