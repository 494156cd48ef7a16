// The simulated device: a small line-protocol instrument, played on the far end of ttycmd's port
// by the tests, the benchmarks, the emulated-machine tests and the try-it-out script.
//
// Its command set, and what it answers to each, is help_text() in device.cpp (the simulator's
// --help prints it).
//
//   Device::receive(bytes, n)     feeds bytes from the line; returns what the device sends back.
//   Device::muted()               true once MUTE was seen: the pump stops reading.
//   Device::hang_up_requested()   true once HANGUP was seen: the pump hangs up after sending.
//   kEndOfRun                     9999, the empty lines that end a ttycmd run.
//   kCountReport                  " count 1.000000\n", what ttycmd prints when that run ends.
//   pattern(n)                    n characters 'a'..'z' repeated: the text of LONG and FLOOD.
//   help_text()                   the command set: every command and its answer.
#pragma once

#include <cstddef>
#include <string>

namespace simdevice {

constexpr int kEndOfRun = 9999;
constexpr const char *kCountReport = " count 1.000000\n";

class Device {
public:
    std::string receive(const char *bytes, std::size_t n);
    bool muted() const { return muted_; }
    bool hang_up_requested() const { return hang_up_requested_; }

private:
    std::string answer(const std::string &line);

    std::string pending_;
    bool muted_ = false;
    bool hang_up_requested_ = false;
};

std::string pattern(std::size_t length);
const char *help_text();

} // namespace simdevice
