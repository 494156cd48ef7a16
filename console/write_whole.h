// Writing a whole text to a descriptor that may be slow, non-blocking or interrupted: the port
// writer, standard output and standard error all go through here.
//
//   write_whole(to, text, length)  true once all length bytes are out; false on an error (EIO
//                                  after a hang-up, ENOSPC on a full disk, EPIPE), with errno
//                                  telling which. EAGAIN on a descriptor left non-blocking is
//                                  waited out in poll, a signal's interruption is retried.
#pragma once

#include <cstddef>

bool write_whole(int to, const char *text, std::size_t length);
