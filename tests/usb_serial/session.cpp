/*
 * Turns the guest's console markers into unplugs, plugs and saved wires. Markers arrive through
 * console_line and QEMU's events through qmp_lines; the two meet in unplugging_ and plug_wanted_,
 * because QEMU reports a removal some time after device_del was sent. A plug ordered in between is
 * remembered and carried out by unplugged().
 */
#include "session.h"

#include "files.h"
#include "run_record.h"

#include <cstdlib>

void Session::console_line(const std::string &line)
{
    std::optional<guest_console::Marker> marker = guest_console::parse_marker(line);
    if (marker || !guest_console::is_encoded(line))
        note("guest| " + line);
    if (marker)
        act_on(*marker);
}

void Session::act_on(const guest_console::Marker &marker)
{
    const std::string &key = marker.key;
    if (key == "ready_cs")
        ready_at_ = elapsed();
    else if (key == "begin")
        scenario_ = marker.value;
    else if (key == "end")
        end_scenario(marker.value);
    else if (key == "unplug")
        unplug();
    else if (key == "unplug_after")
        unplug_after_ = std::strtol(marker.value.c_str(), nullptr, 10);
    else if (key == "plug")
        plug_when_unplugged();
    else if (key == "poweroff")
        powered_off_ = true;
}

void Session::end_scenario(const std::string &name)
{
    // The guest says "end" after ttycmd has exited, so every byte ttycmd sent is out of QEMU by
    // now: in the socket, if not read yet.
    std::string wire;
    if (pump != nullptr) {
        pump->drain();
        wire = pump->take_segment();
    }
    // Without a pump the file is still written, empty.
    sandbox::save_file(run_dir_ + "/wire-" + name + ".bin", wire);
    note("device read " + std::to_string(wire.size()) + " bytes during " + name);
    scenario_.clear();
    unplug_after_ = -1;
}

void Session::unplug()
{
    // A marker and the byte limit can both ask for the same unplug; only the first sends
    // device_del.
    if (!plugged_ || unplugging_ || pump == nullptr)
        return;
    note("unplugging " + adapter_.id + " after " + std::to_string(pump->segment_size()) +
         " bytes of " + scenario_);
    pump->set_answering(false);
    qmp.send(adapter_.device_del());
    unplugging_ = true;
    // The limit is used up here, or poll_conditions would unplug the adapter again as soon as it
    // was back in the same scenario.
    unplug_after_ = -1;
}

void Session::plug_when_unplugged()
{
    if (unplugging_)
        plug_wanted_ = true; // once QEMU has said the old one is gone
    else if (!plugged_)
        plug();
}

void Session::plug()
{
    note("plugging " + adapter_.id + " in again");
    qmp.send(adapter_.device_add());
    if (pump != nullptr)
        pump->set_answering(true);
    plugged_ = true;
    plug_wanted_ = false;
}

void Session::unplugged()
{
    unplugging_ = false;
    plugged_ = false;
    if (plug_wanted_)
        plug();
}

void Session::qmp_lines()
{
    for (const std::string &line : qmp.receive()) {
        if (line.find("\"QMP\"") != std::string::npos || line == R"({"return": {}})")
            continue;
        note("qmp< " + line);
        if (line.find("\"error\"") != std::string::npos)
            failures_++;
        // The quotes belong to the match, so that adapter1 is not found in "adapter10".
        if (line.find("\"DEVICE_DELETED\"") != std::string::npos &&
            line.find("\"" + adapter_.id + "\"") != std::string::npos)
            unplugged();
    }
}

void Session::poll_conditions()
{
    // The count can jump past the limit between two calls: with a limit of 16384, growth from
    // 16000 to 16500 still unplugs. A limit of -1 is none, and 0 unplugs at the next call.
    if (unplug_after_ >= 0 && pump != nullptr &&
        pump->segment_size() >= static_cast<std::size_t>(unplug_after_))
        unplug();
}
