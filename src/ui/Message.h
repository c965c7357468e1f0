// Window messages: the ids, the parameter types and the word helpers that the session's handlers
// and the download workers share. A message is {id, wParam, lParam}, laid out as the original
// window messages were, so that wParam carries two 16-bit words.
#pragma once

#include <cstdint>

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

class CWnd;
// The window a worker reports to. Posting to it is safe from any thread.
using HWND = CWnd*;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

struct MSG {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// wParam = high * 65536 + low, both taken modulo 65536.
constexpr WPARAM MAKEWPARAM(std::uint32_t low, std::uint32_t high) {
    return static_cast<WPARAM>(((high & 0xFFFFu) << 16) | (low & 0xFFFFu));
}
constexpr std::uint32_t LOWORD(WPARAM w) { return static_cast<std::uint32_t>(w & 0xFFFFu); }
constexpr std::uint32_t HIWORD(WPARAM w) { return static_cast<std::uint32_t>((w >> 16) & 0xFFFFu); }

// A rectangle in client pixels; right and bottom are exclusive.
struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const CRect&) const = default;
};
