/*
 * Formats printf-style arguments into a std::string in two passes: measure, then write.
 */
#include "driver/FormatText.h"

#include <cstdarg>
#include <cstdio>

std::string FormatText(const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    va_list copy;
    va_copy(copy, args);
    const int nLength = std::vsnprintf(nullptr, 0, szFormat, copy);
    va_end(copy);
    std::string strText;
    if (nLength > 0) {
        // The extra byte holds the terminating null that vsnprintf writes; the resize below cuts
        // it off again.
        strText.resize(static_cast<std::size_t>(nLength) + 1);
        std::vsnprintf(strText.data(), strText.size(), szFormat, args);
        strText.resize(static_cast<std::size_t>(nLength));
    }
    va_end(args);
    return strText;
}
