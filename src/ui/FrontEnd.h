// CFrontEnd: what runs a window's modal loop and shows it. Three implement it: the test loop
// (virtual clock), the console (real time, text) and the Qt window. The window, the dialog and the
// driver talk to the front end only through this interface.
//
// UI thread only, except where a method says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Message.h"

class CWnd;

// Message box types, as the original's flags.
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_ICONERROR = 0x0010;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CFrontEnd {
public:
    virtual ~CFrontEnd() = default;

    // Milliseconds on this front end's clock; only differences matter.
    virtual std::uint64_t NowMs() = 0;
    // The window is about to be initialised (before OnInitDialog): mirror its controls, arrange
    // to be woken by its queue.
    virtual void Attach(CWnd& wnd) = 0;
    // Runs the window's messages and timers until its modal run has ended.
    virtual void Run(CWnd& wnd) = 0;
    // The modal run is over; forget the window.
    virtual void Detach(CWnd& wnd) = 0;
    // Shows a modal message box; returns the button pressed (IDOK).
    virtual int MessageBox(CWnd* pOwner, const std::string& strText, const std::string& strCaption,
                           UINT nType) = 0;
    // Part of the window needs painting again.
    virtual void Invalidate(const CRect& rect, bool bErase) = 0;
};
