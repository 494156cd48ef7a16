// The wait before the close that follows a failed write.
//
//   wait_for_hang_up(port)   returns once the port shows POLLHUP or POLLERR (the line hung up),
//                            or after kHangUpWaitMs at most when it does not.
#pragma once

constexpr int kHangUpWaitMs = 2000;

void wait_for_hang_up(int port);
