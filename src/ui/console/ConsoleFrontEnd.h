// CConsoleFrontEnd: the session in a terminal, for when there is no display. On a TTY one live
// line shows the status, the files and kilobytes left and a progress bar; otherwise every status
// change is printed as its log line, one per line. Message boxes print their caption and text.
// Ctrl-C (and SIGTERM) closes the dialog as Escape closes the window.
//
// Construct it on the main thread before any other thread starts: it blocks SIGINT and SIGTERM
// in the process so that its own signal thread receives them. UI thread only afterwards.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

#include "ui/Controls.h"
#include "ui/FrontEnd.h"

class CPellwickClientDlg;

class CConsoleFrontEnd : public CFrontEnd, private CControlObserver {
  public:
    // Output goes to out; bLive chooses the live line (normally: out is a terminal).
    CConsoleFrontEnd(std::FILE* out, bool bLive);
    ~CConsoleFrontEnd() override;

    std::uint64_t NowMs() override;
    void Attach(CWnd& wnd) override;
    void Run(CWnd& wnd) override;
    void Detach(CWnd& wnd) override;
    int MessageBox(CWnd* pOwner, const std::string& strText, const std::string& strCaption,
                   UINT nType) override;
    void Invalidate(const CRect& rect, bool bErase) override;

    // Ends the live line, so that what follows starts on a line of its own. Called before the
    // process ends.
    void Finish();

  private:
    void OnControlChanged(CControl& control) override;
    void DrawLiveLine();
    void StartSignalThread(CWnd& wnd);
    void StopSignalThread();

    std::FILE* const m_out;
    const bool m_bLive;
    CPellwickClientDlg* m_pDlg = nullptr;
    int m_nLogLinesShown = 0;
    std::string m_strLastLine;
    bool m_bLineOpen = false;

    // The signal thread: waits on a signalfd for SIGINT/SIGTERM and on an eventfd to stop.
    std::thread m_signalThread;
    int m_fdSignal = -1;
    int m_fdStop = -1;
};
