// Text from outside ttycmd (an adapter's strings, a link's target) made fit for the user's
// terminal.
#include "printable.h"

#include <cstring>

namespace {

bool continuation(unsigned char byte)
{
    return (byte & 0xc0u) == 0x80u;
}

// The length of the UTF-8 sequence at text, 0 when no whole one starts there.
std::size_t sequence_length(const unsigned char *text, std::size_t left)
{
    unsigned char lead = text[0];
    std::size_t length = lead >= 0xc2u && lead <= 0xdfu   ? 2
                         : lead >= 0xe0u && lead <= 0xefu ? 3
                         : lead >= 0xf0u && lead <= 0xf4u ? 4
                                                          : 0;
    if (length == 0 || length > left)
        return 0;
    for (std::size_t k = 1; k < length; k++)
        if (!continuation(text[k]))
            return 0;
    return length;
}

} // namespace

// The strings come from the adapter itself (and a link's target from whoever made the link): C0
// controls, DEL and C1 controls (as lone bytes, or U+0080 to U+009F in UTF-8) become '?' rather
// than reach the user's terminal, where 0x9b or C2 9B starts an escape sequence as ESC [ does.
// Other UTF-8 is kept whole. Returns the length.
std::size_t make_printable(char *text, std::size_t length)
{
    auto *bytes = reinterpret_cast<unsigned char *>(text);
    std::size_t out = 0;
    for (std::size_t at = 0; at < length;) {
        std::size_t sequence = sequence_length(bytes + at, length - at);
        if (sequence == 2 && bytes[at] == 0xc2u && bytes[at + 1] <= 0x9fu) {
            bytes[out++] = '?';
            at += 2;
        } else if (sequence > 0) {
            memmove(bytes + out, bytes + at, sequence);
            out += sequence;
            at += sequence;
        } else {
            unsigned char byte = bytes[at++];
            bytes[out++] = byte < 0x20u || (byte >= 0x7fu && byte <= 0x9fu) ? '?' : byte;
        }
    }
    return out;
}

// A read cut at its buffer's end may stop inside a character; what is left of that character
// (a lead byte and up to two continuation bytes) goes, so that no half character is printed.
std::size_t whole_characters(const char *text, std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t lead = length;
    while (lead > 0 && length - lead < 3 && continuation(bytes[lead - 1]))
        lead--;
    if (lead > 0 && sequence_length(bytes + lead - 1, length - lead + 1) == 0 &&
        bytes[lead - 1] >= 0xc2u)
        return lead - 1;
    return length;
}
