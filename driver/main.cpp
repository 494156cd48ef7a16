// ttycmd: send each argument as a line to the device on /dev/ttyUSB1, then print its replies
// until the empty-line countdown ends.
#include "checks.h"
#include "hang_up_wait.h"
#include "init_signals.h"
#include "line_mode_check.h"
#include "port_lock.h"
#include "port_trouble.h"
#include "report.h"
#include "serial_line.h"
#include "standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int i;

int main(int argc, char *argv[])
{
    char command[kCommandBufferSize];

    end_on_signals_as_init();
    if (!open_standard_streams() || !commands_fit(argc, argv))
        return 1;
    stdout_to_buffer();

    // O_NONBLOCK keeps the open from waiting for the carrier on a port whose clocal is off (it
    // is set only by initport); clearing it at once makes every later read and write block.
    // The usb-serial test uart_carrier shows that wait (on an 8250; Linux 6.1's cdc_acm has none).
    fd = open(kPort, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) {
        int error = errno;
        report_error(error, "cannot open %s", kPort);
        explain_open_failure(error);
        return 1;
    }
    if (port_refused(fd) || port_taken(fd))
        return 1;
    fcntl(fd, F_SETFL, 0);
    initport(fd);
    if (line_mode_refused(fd))
        return 1;

    for (i = 1; i < argc; i++) {
        strcpy(command, argv[i]);
        fprintf(stdout_stream(), "%s\n", command);
        if (!writeport(fd, command)) {
            fputs("write failed\n", stdout_stream());
            wait_for_hang_up(fd);
            close(fd);
            return finish_stdout(1);
        }
        fprintf(stdout_stream(), "written:%s\n", command);
    }

    return finish_stdout(PrintReceivedData() ? 0 : 1);
}
