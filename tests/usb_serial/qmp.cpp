/*
 * Commands are written out whole, waiting for room when the socket is full, while input is taken
 * without waiting and gathered in pending_ until lines are complete. connect has to succeed before
 * send or receive, since both use fd_ as it stands. Answers are not matched to commands here: the
 * caller gets them as plain lines.
 */
#include "qmp.h"

#include "guest_console.h"
#include "run_record.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int connect_unix(const std::string &path)
{
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The closing null must fit too: where sun_path has 108 bytes, as on Linux, 107 characters is
    // the longest path.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_fd < 0)
        return -1;
    if (connect(socket_fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

Qmp::~Qmp()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Qmp::connect(const std::string &path)
{
    fd_ = connect_unix(path);
    if (fd_ < 0)
        return false;
    send(R"({"execute":"qmp_capabilities"})");
    return true;
}

void Qmp::send(const std::string &command)
{
    note("qmp> " + command);
    std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t put = write(fd_, line.data() + sent, line.size() - sent);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits at most 100 ms for room, then tries the rest of the line again whatever poll
            // returned.
            struct pollfd out = {fd_, POLLOUT, 0};
            poll(&out, 1, 100);
        } else {
            note("qmp: write failed");
            return;
        }
    }
}

std::vector<std::string> Qmp::receive()
{
    char bytes[4096];
    ssize_t got;
    while ((got = read(fd_, bytes, sizeof bytes)) > 0)
        pending_.append(bytes, static_cast<std::size_t>(got));
    return guest_console::take_lines(pending_);
}
