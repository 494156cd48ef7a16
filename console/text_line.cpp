// The one place where ttycmd's lines are put together.
#include "text_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

TextLine::TextLine(std::size_t most)
{
    restart(most);
}

void TextLine::restart(std::size_t most)
{
    // One byte is held back for the newline: 4096 gives limit_ 4095, and 0 counts as 1, leaving
    // room for the newline alone.
    limit_ = std::clamp(most, std::size_t{1}, kTextLineMax) - 1;
    length_ = 0;
    text_[0] = 0;
}

void TextLine::add(const char *text)
{
    add(text, strnlen(text, limit_ - length_));
}

void TextLine::add(const char *text, std::size_t length)
{
    length = std::min(length, limit_ - length_);
    memcpy(text_ + length_, text, length);
    length_ += length;
    text_[length_] = 0;
}

void TextLine::add_format(const char *format, va_list arguments)
{
    int made = vsnprintf(text_ + length_, limit_ - length_ + 1, format, arguments);
    // vsnprintf returns the uncut length, so a cut text must be clamped.
    if (made > 0)
        length_ = std::min(length_ + static_cast<std::size_t>(made), limit_);
    text_[length_] = 0;
}

void TextLine::end()
{
    // May take length_ to limit_ + 1, where limit_ - length_ would wrap: restart before adding
    // again.
    text_[length_++] = '\n';
    text_[length_] = 0;
}
