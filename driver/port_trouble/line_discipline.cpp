// Which line discipline the port has, by the kernel's name for it.
#include "line_discipline.h"

#include "printable.h"
#include "small_file.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

namespace {

// N_TTY, the terminal's own discipline: number 0 in the kernel's ABI, on every architecture
// (glibc's <sys/ioctl.h> has it as N_TTY, musl's headers leave it out).
constexpr int kTerminalDiscipline = 0;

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
        char found[32] = ""; // as much as %31s takes
        int found_number = -1;
        if (sscanf(line, "%31s %d", found, &found_number) == 2 && found_number == number) {
            found[make_printable(found, strlen(found))] = 0;
            snprintf(name, sizeof name, "%s (%d)", found, number);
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
    int discipline = kTerminalDiscipline;
    return ioctl(port, TIOCGETD, &discipline) == 0;
}

bool other_line_discipline(int port, char (&text)[kDisciplineText])
{
    int discipline = kTerminalDiscipline;
    if (ioctl(port, TIOCGETD, &discipline) != 0 || discipline == kTerminalDiscipline)
        return false;
    if (!discipline_name(discipline, text))
        snprintf(text, sizeof text, "%d", discipline);
    return true;
}
