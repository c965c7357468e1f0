// FormatText: printf-style formatting into a std::string (the status texts' "%s" and "%u").
// The arguments are data, never formats: a "%" inside a file or server name stays as it is.
//
// Any thread.
#pragma once

#include <string>

[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* szFormat, ...);
