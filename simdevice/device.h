// The simulated device: a small line-protocol instrument, played on the far end of ttycmd's port
// by the tests, the benchmarks, the emulated-machine tests and the try-it-out script.
//
// It reads LF-ended command lines (CR, and the flow bytes XON 0x11 / XOFF 0x13 that a terminal
// layer may send on its own, are not part of a command) and answers each with bytes to send:
//
//   ID                 "TTYSIM 1.0\r\n"
//   ECHO <text>        "<text>\r\n"
//   EMPTY <n>          n empty lines ("\n" each)
//   BYE                "bye\r\n" and then the 9999 empty lines that end a ttycmd run
//   LONG <n>           n characters 'a'..'z' repeated, then "\n"
//   FLOOD <n> <len>    n lines of len characters each, "\n"-ended
//   RAW <hex>          the bytes written in hex (e.g. RAW 410442 sends A, 0x04, B), unchanged
//   MUTE               stop reading the line from now on (the sender's queue then fills up)
//   HANGUP             hang up once every reply before it has been sent
//   anything else      "ERR <line>\r\n"
//
//   Device::receive(bytes, n)  feeds bytes from the line; returns what the device sends back.
//   Device::muted()            true once MUTE was seen: the pump stops reading.
//   Device::hang_up_requested()  true once HANGUP was seen: the pump hangs up after sending.
//   kEndOfRun                  9999, the empty lines that end a ttycmd run.
//   kCountReport               " count 1.000000\n", what ttycmd prints when that run ends.
//   pattern(n)                 n characters 'a'..'z' repeated: the text of LONG and FLOOD.
//   help_text()                the command list above, for the simulator's --help.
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
