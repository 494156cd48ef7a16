/*
 * Turns command bytes into reply bytes entirely in memory, with no input or output of its own.
 * receive() gathers characters into a line and hands each finished one to answer(), which chooses
 * the reply by the first word. Two flags set by answer() outlast the command, and once either is
 * set receive() consumes nothing more.
 */
#include "device.h"

#include <cstdlib>

namespace simdevice {

// pending_ lives across calls, so a command may arrive in pieces: "EC" and then "HO hi\n" gives
// one reply, on the second call. Several commands in one call have their replies joined in order.
std::string Device::receive(const char *bytes, std::size_t n)
{
    std::string out;
    for (std::size_t k = 0; k < n && !muted_ && !hang_up_requested_; k++) {
        char c = bytes[k];
        if (c == '\r' || c == 0x11 || c == 0x13)
            continue;
        if (c != '\n') {
            pending_ += c;
            continue;
        }
        out += answer(pending_);
        pending_.clear();
    }
    return out;
}

std::string pattern(std::size_t length)
{
    std::string text;
    for (std::size_t k = 0; k < length; k++)
        text += static_cast<char>('a' + (k % 26));
    return text;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// No answer is longer than this: a larger count or length is refused as a bad command, where
// building it would take the memory the test machine has.
constexpr std::size_t kAnswerMax = std::size_t{64} << 20;

// The decimal number the text starts with, up to a space or its end ("0 xxx" is 0); false for
// no digits, a sign, or a number over kAnswerMax.
static bool number(const std::string &text, std::size_t &value)
{
    value = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
        value = (value * 10) + static_cast<std::size_t>(text[at] - '0');
        // Tested after every digit, so value stays small enough that the next multiplication by
        // ten cannot overflow, however long the digit string is.
        if (value > kAnswerMax)
            return false;
    }
    return at > 0 && (at == text.size() || text[at] == ' ');
}

std::string Device::answer(const std::string &line)
{
    std::string word = line.substr(0, line.find(' '));
    // Only the one space after the word is removed, so further spaces stay in rest. A word with no
    // space after it leaves rest empty.
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";

    if (word == "ID")
        return "TTYSIM 1.0\r\n";
    if (word == "ECHO")
        return rest + "\r\n";
    std::size_t count = 0;
    // A count that number() refuses fails the condition and falls through to the ERR reply at the
    // end; LONG and FLOOD do the same.
    if (word == "EMPTY" && number(rest, count))
        return std::string(count, '\n');
    if (word == "BYE")
        return "bye\r\n" + std::string(kEndOfRun, '\n');
    if (word == "LONG" && number(rest, count))
        return pattern(count) + "\n";
    std::size_t space = rest.find(' ');
    std::size_t length = 0;
    // Without a second number length stays 0, so "FLOOD 3" gives three bare newlines. "FLOOD 2 3"
    // gives "abc\n" twice, 2 * (3 + 1) = 8 bytes. Both factors are already bounded by number(), so
    // the 64-bit product cannot wrap.
    if (word == "FLOOD" && number(rest, count) &&
        (space == std::string::npos || number(rest.substr(space + 1), length)) &&
        static_cast<unsigned long long>(count) * (length + 1) <= kAnswerMax) {
        std::string one = pattern(length);
        one += '\n';
        std::string out;
        out.reserve(one.size() * count);
        for (std::size_t k = 0; k < count; k++)
            out += one;
        return out;
    }
    if (word == "RAW") {
        std::string out;
        for (std::size_t k = 0; k + 1 < rest.size(); k += 2) {
            int high = hex_digit(rest[k]), low = hex_digit(rest[k + 1]);
            // One bad digit, a space between pairs included, discards the bytes decoded so far and
            // answers ERR alone.
            if (high < 0 || low < 0)
                return "ERR " + line + "\r\n";
            out += static_cast<char>((high * 16) + low);
        }
        return out;
    }
    if (word == "MUTE") {
        muted_ = true;
        return "";
    }
    if (word == "HANGUP") {
        // Replies to earlier commands in the same call are already in receive()'s out and are
        // still returned; the bytes after this line are dropped.
        hang_up_requested_ = true;
        return "";
    }
    return "ERR " + line + "\r\n";
}

const char *help_text()
{
    return "The simulated device reads LF-ended command lines (a CR, and the flow-control bytes\n"
           "XON 0x11 and XOFF 0x13 that a terminal layer may send on its own, are not part of a\n"
           "command) and answers:\n"
           "  ID               TTYSIM 1.0\n"
           "  ECHO <text>      <text>\n"
           "  EMPTY <n>        n empty lines (LF only)\n"
           "  BYE              bye, then the 9999 empty lines that end a ttycmd run\n"
           "  LONG <n>         one LF-ended line of n characters (a to z, repeated)\n"
           "  FLOOD <n> <len>  n LF-ended lines of len characters each\n"
           "  RAW <hex>        the bytes given in hex, unchanged (RAW 410442: A, 0x04, B)\n"
           "  MUTE             nothing; stops reading the line, so the sender's queue fills up\n"
           "  HANGUP           hangs up once the replies before it are out\n"
           "  anything else    ERR <line>, as for a count that is no decimal number or an\n"
           "                   answer of more than 64 MiB\n"
           "Replies with text (ID, ECHO, BYE's bye, ERR) end in CR LF, as many instruments do;\n"
           "ttycmd reads them as the text line and an empty line.\n";
}

} // namespace simdevice
