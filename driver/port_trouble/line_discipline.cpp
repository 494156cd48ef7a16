// Which line discipline the port has, by the kernel's name for it.
#include "line_discipline.h"

#include "printable.h"
#include "small_file.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// /proc/tty/ldiscs: a line per discipline the kernel has, its name and its number ("n_null 27").
bool discipline_name(int number, char (&name)[kDisciplineText])
{
    char list[2048];
    bool cut = false;
    if (read_small_file("/proc/tty/ldiscs", list, sizeof list, cut) <= 0)
        return false;
    for (char *line = list; *line != 0;) {
        char *end = strchr(line, '\n');
        if (end != nullptr)
            *end = 0;
        std::size_t length = strcspn(line, " \t");
        char *number_end = nullptr;
        long found = strtol(line + length, &number_end, 10);
        if (length > 0 && number_end != line + length && found == number) {
            // A kernel's names are short; one that is not is cut where the number still fits.
            int shown = static_cast<int>(std::min<std::size_t>(make_printable(line, length), 32));
            snprintf(name, sizeof name, "%.*s (%d)", shown, line, number);
            return true;
        }
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return false;
}

} // namespace

bool is_terminal(int port)
{
    struct winsize size = {};
    return ioctl(port, TIOCGWINSZ, &size) == 0;
}

bool other_line_discipline(int port, char (&text)[kDisciplineText])
{
    int discipline = N_TTY;
    if (ioctl(port, TIOCGETD, &discipline) != 0 || discipline == N_TTY)
        return false;
    if (!discipline_name(discipline, text))
        snprintf(text, sizeof text, "%d", discipline);
    return true;
}
