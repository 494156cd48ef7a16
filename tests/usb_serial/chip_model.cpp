// The three chips, each as its driver in the guest's kernel (Debian's 6.1) talks to it. Every IN
// request gets exactly the length asked for (the drivers treat a short answer as a failure), a
// register the chip was told reads back as told, and anything else reads as zeros.
#include "chip_model.h"

#include <cmath>
#include <cstdio>

namespace chip {
namespace {

std::string hex(unsigned value, int digits = 2)
{
    char text[16];
    snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string on_off(bool on)
{
    return on ? "on" : "off";
}

unsigned byte_at(const std::string &data, std::size_t at)
{
    return at < data.size() ? static_cast<unsigned char>(data[at]) : 0u;
}

std::uint32_t le32(const std::string &data, std::size_t at)
{
    return byte_at(data, at) | byte_at(data, at + 1) << 8 | byte_at(data, at + 2) << 16 |
           static_cast<std::uint32_t>(byte_at(data, at + 3)) << 24;
}

std::string le_bytes(std::uint32_t value, std::size_t length)
{
    std::string bytes;
    for (std::size_t k = 0; k < length; k++)
        bytes += static_cast<char>((value >> (8 * k)) & 0xffu);
    return bytes;
}

// "line 8N1": data bits, parity (none, odd, even, mark, space), stop bits (1, 1.5, 2), each in
// the code the chips share.
std::string line_text(unsigned data_bits, unsigned parity, unsigned stop)
{
    const char parities[] = "NOEMS";
    const char *stops[] = {"1", "1.5", "2"};
    return "line " + std::to_string(data_bits) + (parity < 5 ? parities[parity] : '?') +
           (stop < 3 ? stops[stop] : "?");
}

// An answer cut or padded with zeros to the length asked for.
std::string sized(std::string bytes, std::size_t length)
{
    bytes.resize(length, '\0');
    return bytes;
}

// A stored register, or its power-on value, as long as asked for.
std::string stored(const State &state, std::uint32_t key, const std::string &otherwise,
                   std::size_t length)
{
    auto found = state.registers.find(key);
    return sized(found != state.registers.end() ? found->second : otherwise, length);
}

// ---- Silicon Labs CP2102 (cp210x): vendor requests to the interface, the part number from a
// vendor request to the device.
enum : std::uint8_t {
    kCpIfcEnable = 0x00,
    kCpSetLineCtl = 0x03,
    kCpGetLineCtl = 0x04,
    kCpSetMhs = 0x07,
    kCpGetMdmsts = 0x08,
    kCpPurge = 0x12,
    kCpSetFlow = 0x13,
    kCpGetFlow = 0x14,
    kCpSetChars = 0x19,
    kCpGetBaudrate = 0x1d,
    kCpSetBaudrate = 0x1e,
    kCpVendorSpecific = 0xff,
};
constexpr std::uint16_t kCpGetPartnum = 0x370b;
constexpr char kCp2102 = 0x02;

std::optional<std::string> cp210x_answer(const State &state, const Setup &setup)
{
    std::size_t length = setup.length;
    switch (setup.request) {
    case kCpVendorSpecific:
        return sized(setup.value == kCpGetPartnum ? std::string(1, kCp2102) : "", length);
    case kCpGetLineCtl:
        return stored(state, kCpSetLineCtl, le_bytes(0x0800, 2), length);
    case kCpGetFlow:
        return stored(state, kCpSetFlow, "", length);
    case kCpGetBaudrate:
        return stored(state, kCpSetBaudrate, le_bytes(9600, 4), length);
    case kCpGetMdmsts:
        return sized("\xb0", length); // CTS, DSR and DCD up
    default:
        return std::string(length, '\0');
    }
}

std::vector<std::string> cp210x_take(State &state, const Setup &setup, const std::string &data)
{
    switch (setup.request) {
    case kCpIfcEnable:
        return {"uart " + on_off(setup.value != 0)};
    case kCpSetBaudrate:
        state.registers[kCpSetBaudrate] = data;
        return {"baud " + std::to_string(le32(data, 0))};
    case kCpSetLineCtl:
        state.registers[kCpSetLineCtl] = le_bytes(setup.value, 2);
        return {line_text(setup.value >> 8 & 0xfu, setup.value >> 4 & 0xfu, setup.value & 0xfu)};
    case kCpSetChars:
        state.registers[kCpSetChars] = data;
        return {"chars eof " + hex(byte_at(data, 0)) + " error " + hex(byte_at(data, 1)) +
                " break " + hex(byte_at(data, 2)) + " event " + hex(byte_at(data, 3)) + " xon " +
                hex(byte_at(data, 4)) + " xoff " + hex(byte_at(data, 5))};
    case kCpSetFlow: {
        state.registers[kCpSetFlow] = data;
        std::uint32_t handshake = le32(data, 0), replace = le32(data, 4);
        return {"flow auto_transmit " + on_off(replace & 1u) + " auto_receive " +
                on_off(replace & 2u) + " cts_handshake " + on_off(handshake & 8u) + " xon_limit " +
                std::to_string(le32(data, 8)) + " xoff_limit " + std::to_string(le32(data, 12))};
    }
    case kCpSetMhs: {
        std::vector<std::string> told;
        if (setup.value & 0x100u)
            told.push_back("dtr " + on_off(setup.value & 1u));
        if (setup.value & 0x200u)
            told.push_back("rts " + on_off(setup.value & 2u));
        return told;
    }
    case kCpPurge:
        return {"purge " + hex(setup.value)};
    default:
        return {};
    }
}

// ---- WCH CH340 (ch341): vendor requests to the device; registers written in pairs.
enum : std::uint8_t {
    kChReadVersion = 0x5f,
    kChWriteReg = 0x9a,
    kChReadReg = 0x95,
    kChSerialInit = 0xa1,
    kChModemCtrl = 0xa4,
};
enum : std::uint8_t { kChPrescaler = 0x12, kChDivisor = 0x13, kChLcr = 0x18 };
// Version 0x30 and later take the line control in a register of its own.
constexpr char kChVersion = 0x31;

unsigned ch341_register(const State &state, unsigned reg)
{
    return byte_at(stored(state, reg, "", 1), 0);
}

// The rate the prescaler and divisor registers give: the 48 MHz clock, divided by 2^(12 - 3 ps
// - fact), then by the divisor (stored as 256 minus it).
std::string ch341_baud(const State &state)
{
    unsigned prescaler = ch341_register(state, kChPrescaler);
    unsigned divisor = 256u - ch341_register(state, kChDivisor);
    unsigned ps = prescaler & 3u, fact = prescaler >> 2 & 1u;
    double rate = 48e6 / (double(1u << (12 - 3 * ps - fact)) * divisor);
    return "baud " + std::to_string(std::lround(rate));
}

std::string ch341_line(unsigned lcr)
{
    unsigned parity = (lcr & 0x08u) == 0 ? 0u : 1u + ((lcr >> 4) & 3u); // odd even mark space
    std::string told = line_text(5 + (lcr & 3u), parity, (lcr & 0x04u) ? 2u : 0u);
    if ((lcr & 0x80u) == 0)
        told += " receiver off";
    if ((lcr & 0x40u) == 0)
        told += " transmitter off";
    return told;
}

std::optional<std::string> ch341_answer(const State &state, const Setup &setup)
{
    switch (setup.request) {
    case kChReadVersion:
        return sized(std::string(1, kChVersion), setup.length);
    case kChReadReg: {
        std::string pair{static_cast<char>(ch341_register(state, setup.value & 0xffu)),
                         static_cast<char>(ch341_register(state, setup.value >> 8))};
        return sized(pair, setup.length);
    }
    default:
        return std::string(setup.length, '\0');
    }
}

std::vector<std::string> ch341_take(State &state, const Setup &setup, const std::string & /*data*/)
{
    switch (setup.request) {
    case kChWriteReg: {
        unsigned first = setup.value & 0xffu, second = setup.value >> 8;
        state.registers[first] = std::string(1, static_cast<char>(setup.index & 0xffu));
        state.registers[second] = std::string(1, static_cast<char>(setup.index >> 8));
        if (first == kChPrescaler && second == kChDivisor)
            return {ch341_baud(state)};
        if (first == kChLcr)
            return {ch341_line(setup.index & 0xffu)};
        return {};
    }
    case kChSerialInit:
        return {"init"};
    case kChModemCtrl: // the lines' bits inverted
        return {"dtr " + on_off((setup.value & 0x20u) == 0),
                "rts " + on_off((setup.value & 0x40u) == 0)};
    default:
        return {};
    }
}

// ---- Prolific PL2303 (pl2303): the CDC line coding requests to the interface, vendor
// registers on the device. bcdDevice 3.00 on a USB 2.0 device that answers the HX status read
// is a PL2303TA, which takes every standard rate as it is.
enum : std::uint8_t {
    kPlVendor = 0x01,
    kPlSetLine = 0x20,
    kPlGetLine = 0x21,
    kPlSetControl = 0x22,
    kPlBreak = 0x23,
};
constexpr std::uint32_t kPlLineKey = 0x10000; // apart from the one-byte vendor registers
constexpr unsigned kPlFlowMask = 0xf0;

std::optional<std::string> pl2303_answer(const State &state, const Setup &setup)
{
    if (setup.request == kPlGetLine && setup.type == 0xa1)
        return stored(state, kPlLineKey, le_bytes(9600, 4) + std::string("\0\0\x08", 3),
                      setup.length);
    // A read of register R asks for R | 0x80; 0x8080 (the HX status) and the magic 0x8383 and
    // 0x8484 of the start-up read as zeros.
    if (setup.request == kPlVendor && setup.value >= 0x80 && setup.value < 0x100)
        return stored(state, setup.value & 0x7fu, "", setup.length);
    return std::string(setup.length, '\0');
}

std::string pl2303_flow(unsigned reg)
{
    switch (reg & kPlFlowMask) {
    case 0x00:
        return "flow none";
    case 0x40:
    case 0x60:
        return "flow rts/cts";
    case 0xc0:
        return "flow xon/xoff";
    default:
        return "flow " + hex(reg & kPlFlowMask);
    }
}

std::vector<std::string> pl2303_take(State &state, const Setup &setup, const std::string &data)
{
    if (setup.request == kPlSetLine && setup.type == 0x21) {
        state.registers[kPlLineKey] = data;
        std::uint32_t rate = le32(data, 0);
        std::string baud =
            (rate & 0x80000000u) ? "baud divisor " + hex(rate, 8) : "baud " + std::to_string(rate);
        return {baud, line_text(byte_at(data, 6), byte_at(data, 5), byte_at(data, 4))};
    }
    if (setup.request == kPlSetControl && setup.type == 0x21)
        return {"dtr " + on_off(setup.value & 1u), "rts " + on_off(setup.value & 2u)};
    if (setup.request == kPlBreak && setup.type == 0x21)
        return {"break " + on_off(setup.value != 0)};
    if (setup.request == kPlVendor && setup.type == 0x40 && setup.value < 0x80) {
        state.registers[setup.value] = std::string(1, static_cast<char>(setup.index & 0xffu));
        if (setup.value == 0)
            return {pl2303_flow(setup.index)};
    }
    return {};
}

const Chip kChips[] = {
    {"cp210x",
     0x10c4,
     0xea60,
     0x0100,
     "CP2102 gadget",
     "CP0001",
     {Endpoint::bulk_in, Endpoint::bulk_out},
     cp210x_answer,
     cp210x_take},
    {"ch341",
     0x1a86,
     0x7523,
     0x0254,
     "CH340 gadget",
     "CH0001",
     {Endpoint::bulk_in, Endpoint::bulk_out, Endpoint::interrupt_in},
     ch341_answer,
     ch341_take},
    {"pl2303",
     0x067b,
     0x2303,
     0x0300,
     "PL2303 gadget",
     "PL0001",
     {Endpoint::interrupt_in, Endpoint::bulk_out, Endpoint::bulk_in},
     pl2303_answer,
     pl2303_take},
};

} // namespace

const Chip *find_chip(const std::string &name)
{
    for (const Chip &chip : kChips)
        if (name == chip.name)
            return &chip;
    return nullptr;
}

std::string describe(const Setup &setup, const std::string &data)
{
    char head[64];
    snprintf(head, sizeof head, "%02x %02x %04x %04x %u:", setup.type, setup.request, setup.value,
             setup.index, setup.length);
    std::string text = head;
    for (std::size_t k = 0; k < data.size(); k++) {
        char byte[4];
        snprintf(byte, sizeof byte, " %02x", byte_at(data, k));
        text += byte;
    }
    return text;
}

} // namespace chip
