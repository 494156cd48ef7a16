// read_small_file(path, text, size): the text of a small file of the kernel's (a sysfs attribute,
// a /proc setting or map) in text, which holds size bytes: at most size - 1 of them, always
// terminated; "" when the file cannot be opened or read. Returns how many bytes it holds, -1
// when the file cannot be opened; sets cut when the file had more than fit.
#pragma once

#include <sys/types.h>

#include <cstddef>

ssize_t read_small_file(const char *path, char *text, std::size_t size, bool &cut);
