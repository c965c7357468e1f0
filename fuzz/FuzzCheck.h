// FUZZ_CHECK: an invariant of a fuzz target. A broken one prints where and what, then aborts, so
// that libFuzzer keeps the input as a crash reproducer with its stack. And IsValidUtf8, for the
// texts that the readers promise as UTF-8.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
inline bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t nMore = 0;
        char32_t cp = 0;
        char32_t cpMin = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            nMore = 1, cp = c & 0x1F, cpMin = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            nMore = 2, cp = c & 0x0F, cpMin = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            nMore = 3, cp = c & 0x07, cpMin = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= nMore) {
            return false;
        }
        for (std::size_t k = 1; k <= nMore; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < cpMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += nMore + 1;
    }
    return true;
}
