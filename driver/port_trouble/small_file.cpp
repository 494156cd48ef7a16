// Reading the kernel's small files: one read takes all a sysfs attribute or a short /proc file
// holds, since the kernel makes the whole text at once.
#include "small_file.h"

#include <fcntl.h>
#include <unistd.h>

ssize_t read_small_file(const char *path, char *text, std::size_t size, bool &cut)
{
    text[0] = 0;
    cut = false;
    int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    ssize_t got = read(file, text, size - 1);
    char more = 0;
    cut = got == static_cast<ssize_t>(size - 1) && read(file, &more, 1) == 1;
    close(file);
    got = got > 0 ? got : 0;
    text[got] = 0;
    return got;
}
