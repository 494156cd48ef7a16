// The port's line discipline, the kernel's layer between a terminal and its driver: the
// terminal's own (N_TTY) assembles lines and applies the line settings; ldattach, slcand or pppd
// put another on a port while they hold it.
//
//   kDisciplineText                    the size of a discipline's text below.
//   is_terminal(port)                  true when the open port is a terminal, whichever its
//                                      line discipline: it has a window size (TIOCGWINSZ),
//                                      which the terminal layer answers before any discipline
//                                      sees the call. The C libraries' isatty differ there
//                                      (glibc asks TCGETS, which a terminal under another
//                                      discipline refuses; musl TIOCGWINSZ), so their builds
//                                      would not agree on such a port.
//   other_line_discipline(port, text)  true when the port's discipline is not the terminal's
//                                      (TIOCGETD; asked only of a port that refused its
//                                      settings, since checkers such as valgrind do not know
//                                      that call and warn on standard error); text then names
//                                      it as /proc/tty/ldiscs does, with its number ("n_null
//                                      (27)"), or by its number alone.
#pragma once

#include <cstddef>

constexpr std::size_t kDisciplineText = 48;

bool is_terminal(int port);
bool other_line_discipline(int port, char (&text)[kDisciplineText]);
