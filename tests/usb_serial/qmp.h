// QEMU's unix sockets: connecting to one, and the QEMU monitor protocol (QMP) on one, just
// enough to unplug and plug an adapter: one JSON object a line.
//
//   connect_unix(path)   a connected, non-blocking socket; -1 when nothing listens there yet.
//   Qmp qmp;             not connected; closes its socket at the end.
//   qmp.connect(path)    connects and sends qmp_capabilities, which QMP wants before any other
//                        command; false when QEMU does not listen yet.
//   qmp.descriptor()     the socket, for poll; -1 until connected.
//   qmp.send(command)    one command (a JSON object), noted in host.log.
//   qmp.receive()        the complete lines that arrived; none when there are none yet.
#pragma once

#include <string>
#include <vector>

int connect_unix(const std::string &path);

class Qmp {
public:
    Qmp() = default;
    ~Qmp();
    Qmp(const Qmp &) = delete;
    Qmp &operator=(const Qmp &) = delete;

    int descriptor() const { return fd_; }
    bool connect(const std::string &path);
    void send(const std::string &command);
    std::vector<std::string> receive();

private:
    int fd_ = -1;
    std::string pending_;
};
