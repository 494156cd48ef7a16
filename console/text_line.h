// TextLine: one line of text made in a fixed buffer of its own, cut at a limit rather than run
// past it, so that a line ttycmd writes leaves in one write whatever its pieces hold.
//
//   TextLine line(most)             empty; the line it makes is at most `most` bytes, its
//                                   newline included (most at most kTextLineMax).
//   line.add(text)                  appends text, as far as the line leaves room beside its
//                                   newline.
//   line.add(text, length)          the same for length bytes.
//   line.add_format(format, args)   appends what vsnprintf makes of format and args, as far
//                                   as the line leaves room.
//   line.restart(most)              empty again, the line at most `most` bytes from now on: a
//                                   line in static storage made anew.
//   line.end()                      appends the newline, for which room was kept: a line cut
//                                   at its most still ends in its newline.
//
// kTextLineMax, kReportMax and the listing's kLineMax all count a line's bytes so, with the
// newline.
//   line.text(), line.length()      the bytes so far, always followed by a terminator.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr std::size_t kTextLineMax = 4096;

class TextLine {
public:
    explicit TextLine(std::size_t most);
    void add(const char *text);
    void add(const char *text, std::size_t length);
    [[gnu::format(printf, 2, 0)]] void add_format(const char *format, va_list arguments);
    void end();
    void restart(std::size_t most);
    const char *text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char text_[kTextLineMax + 1];
    std::size_t limit_; // the text's most, one below the line's
    std::size_t length_ = 0;
};
