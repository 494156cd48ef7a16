// The USB-serial chips the guest's gadget plays (chip_gadget): for each, the IDs and endpoints
// its driver binds to, what it answers the driver's control requests, and the line as the
// driver told it, decoded from the chip's own registers and requests.
//
//   find_chip(name)          the model named cp210x, ch341 or pl2303; nullptr for any other.
//   Chip::endpoints          the interface's endpoints in descriptor order (ep1, ep2, ...).
//   Chip::answer(state, s)   the data stage of an IN request; nullopt stalls it.
//   Chip::take(state, s, d)  an OUT request and its data: the lines it told, one a setting
//                            ("baud 38400", "line 8N1", "chars xon 0x11 xoff 0x13", ...).
//   describe(s, data)        one request as the record shows it: "c0 ff 370b 0000 1: 02".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace chip {

// A control request's setup packet, its 16-bit fields in host order.
struct Setup {
    std::uint8_t type;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;

    bool in() const { return (type & 0x80u) != 0; }
};

enum class Endpoint : std::uint8_t { bulk_in, bulk_out, interrupt_in };

// What the chip keeps between requests: its registers, by the key each model gives them.
struct State {
    std::map<std::uint32_t, std::string> registers;
};

struct Chip {
    const char *name;
    std::uint16_t vendor;
    std::uint16_t product;
    std::uint16_t device_release; // bcdDevice, which pl2303 reads the chip's type from
    const char *product_string;
    const char *serial;
    std::vector<Endpoint> endpoints;
    std::optional<std::string> (*answer)(const State &state, const Setup &setup);
    std::vector<std::string> (*take)(State &state, const Setup &setup, const std::string &data);
};

const Chip *find_chip(const std::string &name);
std::string describe(const Setup &setup, const std::string &data);

// The manufacturer string every chip's gadget gives.
constexpr const char *kManufacturer = "ttycmd";

} // namespace chip
