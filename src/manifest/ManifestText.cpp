/*
 * ASCII-only text helpers for manifest values: case-insensitive comparison, trimming, flag and
 * number parsing, a check that a path stays relative and inside its base, and a log-safe copy of a
 * name. One control-character test, covering the UTF-8 C1 range too, serves both the path check
 * and the copy.
 */
#include "manifest/ManifestText.h"

#include <limits>

namespace {

unsigned char FoldAscii(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<unsigned char>(ch - 'A' + 'a') : ch;
}

bool IsAsciiSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool IsAsciiLetter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool IsSeparator(char ch) {
    return ch == '\\' || ch == '/';
}

// The length of the control character starting at i (C0, DEL, or C1 as U+0080 to U+009F in
// UTF-8), or 0.
std::size_t ControlLength(std::string_view str, std::size_t i) {
    const auto ch = static_cast<unsigned char>(str[i]);
    if (ch < 0x20 || ch == 0x7F) {
        return 1;
    }
    // 0xC2 followed by 0x80 to 0x9F is the two-byte UTF-8 form of U+0080 to U+009F; other bytes of
    // 0x80 and above are left alone, so multi-byte text passes.
    if (ch == 0xC2 && i + 1 < str.size()) {
        const auto next = static_cast<unsigned char>(str[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {
            return 2;
        }
    }
    return 0;
}

}  // namespace

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCaseAscii(a, b) == 0;
}

// Bytes compare unsigned after folding A-Z only; when one string is a prefix of the other, the
// shorter sorts first, e.g. "File" before "FileName".
int CompareNoCaseAscii(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

std::string ToUpperAscii(std::string_view str) {
    std::string strResult(str);
    for (char& ch : strResult) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return strResult;
}

std::string_view TrimAsciiSpace(std::string_view str) {
    while (!str.empty() && IsAsciiSpace(str.front())) {
        str.remove_prefix(1);
    }
    while (!str.empty() && IsAsciiSpace(str.back())) {
        str.remove_suffix(1);
    }
    return str;
}

// Only the word YES, in any case, is true; "1", "true" or "Y" give false.
bool ParseManifestFlag(std::string_view str) {
    return EqualsNoCaseAscii(str, "YES");
}

// Reads the leading decimal digits after any ASCII space and stops at the first other character,
// so "12kb" gives 12 and "" or "abc" gives 0.
std::uint32_t ParseManifestNumber(std::string_view str) {
    std::size_t i = 0;
    while (i < str.size() && IsAsciiSpace(str[i])) {
        ++i;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t nValue = 0;
    for (; i < str.size() && str[i] >= '0' && str[i] <= '9'; ++i) {
        nValue = nValue * 10 + static_cast<std::uint64_t>(str[i] - '0');
        // Saturates: "4294967296" gives 4294967295.
        if (nValue > kMax) {
            return static_cast<std::uint32_t>(kMax);
        }
    }
    return static_cast<std::uint32_t>(nValue);
}

bool IsSafeManifestPath(std::string_view str) {
    if (str.empty()) {
        return true;
    }
    if (IsSeparator(str.front())) {
        return false;
    }
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (ControlLength(str, i) != 0) {
            return false;
        }
    }
    std::size_t nStart = 0;
    // The <= also checks the empty part after a trailing separator; "a/../b" fails at its second
    // part.
    while (nStart <= str.size()) {
        std::size_t nEnd = nStart;
        while (nEnd < str.size() && !IsSeparator(str[nEnd])) {
            ++nEnd;
        }
        const std::string_view part = str.substr(nStart, nEnd - nStart);
        if (part == "..") {
            return false;
        }
        // A drive prefix is refused in any part, not only the first, e.g. "a/c:x".
        if (part.size() >= 2 && IsAsciiLetter(part[0]) && part[1] == ':') {
            return false;
        }
        nStart = nEnd + 1;
    }
    return true;
}

std::string PrintableName(std::string_view str) {
    std::string strResult;
    strResult.reserve(str.size());
    // Each one- or two-byte control character becomes one '?'.
    for (std::size_t i = 0; i < str.size();) {
        const std::size_t nControl = ControlLength(str, i);
        if (nControl != 0) {
            strResult += '?';
            i += nControl;
        } else {
            strResult += str[i];
            ++i;
        }
    }
    return strResult;
}
