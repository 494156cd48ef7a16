// TextLine: one line of text made in a fixed buffer of its own, cut at a limit rather than run
// past it, so that a line ttycmd writes leaves in one write whatever its pieces hold.
//
//   TextLine line(limit)            empty; it keeps at most limit bytes (below kTextLineMax).
//   line.add(text)                  appends text, as far as the limit leaves room.
//   line.add(text, length)          the same for length bytes.
//   line.add_format(format, args)   appends what vsnprintf makes of format and args, as far
//                                   as the limit leaves room.
//   line.restart(limit)             empty again, keeping at most limit bytes from now on: a
//                                   line in static storage made anew.
//   line.end()                      appends the newline, past the limit if need be: a line cut
//                                   at its limit still ends in its newline.
//   line.text(), line.length()      the bytes so far, always followed by a terminator.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr std::size_t kTextLineMax = 4096;

class TextLine {
public:
    explicit TextLine(std::size_t limit);
    void add(const char *text);
    void add(const char *text, std::size_t length);
    [[gnu::format(printf, 2, 0)]] void add_format(const char *format, va_list arguments);
    void end();
    void restart(std::size_t limit);
    const char *text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char text_[kTextLineMax + 1];
    std::size_t limit_;
    std::size_t length_ = 0;
};
