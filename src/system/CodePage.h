// Conversions between UTF-8, the text form used throughout, and the build's ANSI code page
// (PELLWICK_ANSI_CODEPAGE, default CP936), in which server lists are written.
//
// Any thread; no shared state.
#pragma once

#include <string>
#include <string_view>

// Decodes ANSI bytes into UTF-8; sequences that do not decode become U+FFFD.
std::string AnsiToUtf8(std::string_view bytes);
// Encodes UTF-8 into ANSI bytes; false (out unspecified) when a character has no ANSI form or the
// input is not valid UTF-8.
bool Utf8ToAnsi(std::string_view text, std::string& out);
// Whether a code point counts as white space for trimming: the C locale's white space, the
// Unicode spaces (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F) and the
// ideographic space U+3000.
bool IsWideSpace(char32_t c);
// The text without white space (IsWideSpace) at either end. The input is UTF-8.
std::string TrimWide(std::string_view text);
