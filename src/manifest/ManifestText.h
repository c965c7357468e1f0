// Text rules of the manifest: ASCII-only case folding, white space trimming, the flag and number
// forms of element values, and the test that keeps a manifest path inside its base directory.
//
// Any thread; pure functions over UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Case folding touches only the ASCII letters A-Z; every other byte compares as it is.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);
// Negative, zero or positive as a sorts before, equal to or after b, byte by byte (unsigned), a
// text that begins the other sorting first. Byte order of UTF-8 is code-point order.
int CompareNoCaseAscii(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view str);

// Without leading and trailing ASCII white space (space, tab, LF, VT, FF, CR).
std::string_view TrimAsciiSpace(std::string_view str);

// "YES" in any letter case is true; every other text is false.
bool ParseManifestFlag(std::string_view str);
// Leading white space skipped, then the longest run of decimal digits; no digit there (a sign
// included) reads as 0, and a value beyond 32 bits saturates at 4294967295.
std::uint32_t ParseManifestNumber(std::string_view str);

// False for a LocalPath or FileName text that could name a file outside the base directory or
// that the file system would take differently from how it reads: a ".." part, a leading "\" or
// "/", a part that starts with a drive prefix such as "C:", or a control character. Both "\" and
// "/" separate parts. Empty text is safe.
bool IsSafeManifestPath(std::string_view str);
// The text with each control character replaced by "?", for naming a left-out entry in a log.
std::string PrintableName(std::string_view str);
