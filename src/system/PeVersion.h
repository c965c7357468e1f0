// Our own reader of the version resource of a Windows executable or DLL (PE format): the
// VS_FIXEDFILEINFO found through the resource directory (type 16, RT_VERSION), its signature
// 0xFEEF04BD checked. Every offset is checked against the file; a hostile file never makes it
// read out of bounds. Files that are not PE, and PE files without a version resource, have none.
//
// Any thread; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/WinTypes.h"

// From a file on disk; reads only the parts it needs. False when the file has no version.
bool ReadPeVersionInfo(const std::string& strPath, VS_FIXEDFILEINFO& info);
// From the bytes of a whole file in memory. False when they hold no version.
bool ParsePeVersionInfo(const std::uint8_t* pData, std::size_t nSize, VS_FIXEDFILEINFO& info);
// "%u.%u.%u.%u" of the file version's four 16-bit parts.
std::string FormatFileVersion(const VS_FIXEDFILEINFO& info);
// The same for the product version.
std::string FormatProductVersion(const VS_FIXEDFILEINFO& info);
