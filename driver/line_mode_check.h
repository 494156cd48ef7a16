// line_mode_refused(port): after initport, true after one line on standard error when the
// port's settings could not be read or set (initport's calls, or the read back): the call, its
// error text, and the port's line discipline where it has another than the terminal's. Else it
// reads the settings back; where the port kept any that the line mode sets (its termios locked
// with TIOCSLCKTRMIOS, a driver that cannot do a speed), one line on standard error names them
// as stty shows them, and false: the run goes on either way.
#pragma once

bool line_mode_refused(int port);
