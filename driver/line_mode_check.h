// report_untaken_settings(port): after initport, reads the port's settings back; where the port
// kept any that the line mode sets (its termios locked with TIOCSLCKTRMIOS, a driver that
// cannot do a speed), one line on standard error names them as stty shows them. The run goes
// on either way.
#pragma once

void report_untaken_settings(int port);
