// Plain data types that the manifest and the local files share with the Windows world the
// updater serves: file times, the fixed version information of a version resource, result codes.
#pragma once

#include <cstdint>

// A 64-bit count of 100-nanosecond intervals since 1601-01-01 UTC, low half first.
struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

inline std::uint64_t FileTimeToU64(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The fixed part of a version resource, 13 unsigned 32-bit words as stored in the file.
struct VS_FIXEDFILEINFO {
    std::uint32_t dwSignature = 0;  // 0xFEEF04BD
    std::uint32_t dwStrucVersion = 0;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0;
    std::uint32_t dwFileType = 0;
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// 0 for success, negative for failure.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// An errno value as a failure result (the POSIX counterpart of HRESULT_FROM_WIN32); E_FAIL for 0.
inline HRESULT HResultFromErrno(int nErrno) {
    return nErrno > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(nErrno) & 0xFFFFu))
                      : E_FAIL;
}
