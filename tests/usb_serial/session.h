// Session: what the host does during one boot as the guest's console orders it (the markers of
// guest_console.h): each scenario's wire goes to RUN_DIR/wire-NAME.bin, and the adapter the
// device plays on is unplugged and plugged in again over QMP.
//
//   Session session(run_dir, adapter)   for the adapter the device plays on.
//   session.pump                the device on that adapter's socket, once connected; nullptr
//                               again once QEMU closed the socket.
//   session.qmp                 the QMP connection.
//   session.console_line(line)  one console line: noted (base64 lines are not), its marker acted
//                               on.
//   session.qmp_lines()         QMP's answers and events: an error counts as a failure, the
//                               adapter's DEVICE_DELETED completes an unplug.
//   session.poll_conditions()   unplugs once the scenario's wire reached its unplug_after.
//   powered_off(), failures(), ready_at()   the guest said poweroff; QMP errors; when the
//                               guest's ports were ready (seconds, -1 if never).
#pragma once

#include "adapter_pump.h"
#include "guest_console.h"
#include "machine.h"
#include "qmp.h"

#include <string>

class Session {
public:
    Session(std::string run_dir, Adapter adapter)
        : run_dir_(std::move(run_dir)), adapter_(std::move(adapter))
    {
    }

    void console_line(const std::string &line);
    void qmp_lines();
    void poll_conditions();
    bool powered_off() const { return powered_off_; }
    int failures() const { return failures_; }
    double ready_at() const { return ready_at_; }

    AdapterPump *pump = nullptr;
    Qmp qmp;

private:
    void act_on(const guest_console::Marker &marker);
    void end_scenario(const std::string &name);
    void unplug();
    void plug();
    void plug_when_unplugged();
    void unplugged();

    std::string run_dir_;
    Adapter adapter_;
    std::string scenario_;
    long unplug_after_ = -1;
    bool plugged_ = true;
    bool unplugging_ = false;
    bool plug_wanted_ = false;
    bool powered_off_ = false;
    int failures_ = 0;
    double ready_at_ = -1;
};
