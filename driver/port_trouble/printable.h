// Text from outside ttycmd, made fit for the user's terminal:
//
//   make_printable(text, length)    in place: control characters (C0, DEL, C1 as a byte or in
//                                   UTF-8) become '?', other UTF-8 is kept whole. Returns the
//                                   new length.
//   whole_characters(text, length)  the length of text without the part of a UTF-8 character
//                                   that a cut at length left at its end.
#pragma once

#include <cstddef>

std::size_t make_printable(char *text, std::size_t length);
std::size_t whole_characters(const char *text, std::size_t length);
