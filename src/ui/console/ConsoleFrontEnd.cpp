/*
 * Runs a modal window in a terminal. Attach makes this front end the observer of the window's
 * controls and starts a thread that turns SIGINT or SIGTERM into a posted WM_CLOSE. Run hands the
 * window to the real-time loop, and Detach stops the thread, clears the observers and ends any
 * open live line. In live mode, progress changes and Invalidate redraw one line in place.
 * Otherwise, each new log entry is printed once.
 */
#include "ui/console/ConsoleFrontEnd.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "driver/PellwickClientDlg.h"
#include "ui/RealTimeLoop.h"
#include "ui/Wnd.h"

namespace {

// The constructor and StartSignalThread build the same set, so the signals blocked are exactly
// those the signalfd reads.
sigset_t CloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Columns of the terminal, 80 when unknown.
int TerminalColumns(std::FILE* out) {
    winsize ws{};
    // The ioctl fails when out is not a terminal; a reported width of zero is also treated as
    // unknown.
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

// Cuts UTF-8 text to at most nColumns terminal columns (East Asian characters take two), with
// "…" at the end when cut.
std::string FitColumns(const std::string& strText, int nColumns) {
    int nUsed = 0;
    std::size_t i = 0;
    while (i < strText.size()) {
        const unsigned char c = static_cast<unsigned char>(strText[i]);
        const std::size_t nBytes = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const int nWidth = c >= 0xE1 ? 2 : 1;  // from U+1000 up: mostly wide scripts
        // One column is kept for the ellipsis, and the cut happens only while more bytes follow.
        // With 10 columns, 12 ASCII characters become 9 plus "…", but exactly 10 characters are
        // kept whole.
        if (nUsed + nWidth > nColumns - 1 && i + nBytes < strText.size()) {
            return strText.substr(0, i) + "…";
        }
        nUsed += nWidth;
        i += nBytes;
    }
    return strText;
}

}  // namespace

CConsoleFrontEnd::CConsoleFrontEnd(std::FILE* out, bool bLive) : m_out(out), m_bLive(bLive) {
    const sigset_t set = CloseSignals();
    // Threads created later inherit this mask, so the signals stay pending for the signalfd
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CConsoleFrontEnd::~CConsoleFrontEnd() {
    StopSignalThread();
}

std::uint64_t CConsoleFrontEnd::NowMs() {
    return SteadyNowMs();
}

void CConsoleFrontEnd::Attach(CWnd& wnd) {
    // Null when the window is not the update dialog; OnControlChanged and DrawLiveLine then do
    // nothing.
    m_pDlg = dynamic_cast<CPellwickClientDlg*>(&wnd);
    for (CControl* pControl : wnd.GetControls()) {
        pControl->SetObserver(this);
    }
    StartSignalThread(wnd);
}

void CConsoleFrontEnd::Run(CWnd& wnd) {
    RunRealTimeLoop(wnd);
}

void CConsoleFrontEnd::Detach(CWnd& wnd) {
    StopSignalThread();
    for (CControl* pControl : wnd.GetControls()) {
        pControl->SetObserver(nullptr);
    }
    Finish();
    m_pDlg = nullptr;
}

int CConsoleFrontEnd::MessageBox(CWnd*, const std::string& strText, const std::string& strCaption,
                                 UINT) {
    Finish();
    std::fprintf(m_out, "%s: %s\n", strCaption.c_str(), strText.c_str());
    std::fflush(m_out);
    return IDOK;
}

void CConsoleFrontEnd::Invalidate(const CRect&, bool) {
    if (m_bLive) {
        DrawLiveLine();
    }
}

void CConsoleFrontEnd::Finish() {
    if (m_bLineOpen) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_bLineOpen = false;
        // With the last line cleared, the next DrawLiveLine prints even identical text on the
        // fresh line.
        m_strLastLine.clear();
    }
}

void CConsoleFrontEnd::OnControlChanged(CControl& control) {
    if (!m_pDlg) {
        return;
    }
    if (&control == &m_pDlg->m_listLog && !m_bLive) {
        // Every new log line, as it is.
        std::string strLine;
        // The counter is never reset, so each change prints only the entries added since the last
        // one.
        for (; m_nLogLinesShown < m_pDlg->m_listLog.GetCount(); ++m_nLogLinesShown) {
            m_pDlg->m_listLog.GetText(m_nLogLinesShown, strLine);
            std::fprintf(m_out, "%s\n", strLine.c_str());
        }
        std::fflush(m_out);
    } else if (m_bLive &&
               (&control == &m_pDlg->m_progressFile || &control == &m_pDlg->m_progressTotal)) {
        DrawLiveLine();
    }
}

void CConsoleFrontEnd::DrawLiveLine() {
    if (!m_pDlg) {
        return;
    }
    constexpr int kBarWidth = 20;
    const int nPercent = m_pDlg->m_progressTotal.GetPos();
    // Integer division rounds down: 45% gives 9 '#' and 11 '-'.
    const int nFilled = nPercent * kBarWidth / 100;
    std::string strText = m_pDlg->m_strStatus;
    strText.append("  ").append(m_pDlg->FormatRemaining()).append("  [");
    strText.append(static_cast<std::size_t>(nFilled), '#');
    strText.append(static_cast<std::size_t>(kBarWidth - nFilled), '-');
    strText.append("] ").append(std::to_string(nPercent)).append("%");
    const std::string strLine = FitColumns(strText, TerminalColumns(m_out));
    // Updates that produce the same text cause no terminal output.
    if (strLine == m_strLastLine) {
        return;
    }
    m_strLastLine = strLine;
    // The \r returns to column 0, and ESC[K erases the rest of the line, so a shorter text leaves
    // no tail. No newline is written, which is why Finish must add one.
    std::fprintf(m_out, "\r\033[K%s", strLine.c_str());
    std::fflush(m_out);
    m_bLineOpen = true;
}

void CConsoleFrontEnd::StartSignalThread(CWnd& wnd) {
    const sigset_t set = CloseSignals();
    m_fdSignal = signalfd(-1, &set, SFD_CLOEXEC);
    m_fdStop = eventfd(0, EFD_CLOEXEC);
    // No thread starts if either descriptor could not be made; StopSignalThread closes whichever
    // one did open.
    if (m_fdSignal < 0 || m_fdStop < 0) {
        StopSignalThread();
        return;
    }
    // The thread touches wnd only through PostMessage, the call allowed from any thread;
    // StopSignalThread joins it before Detach releases wnd.
    m_signalThread = std::thread([this, &wnd] {
        pollfd fds[2] = {{m_fdSignal, POLLIN, 0}, {m_fdStop, POLLIN, 0}};
        // Waits with no timeout; an EINTR wake-up loops again, and any other poll error ends the
        // thread.
        while (poll(fds, 2, -1) >= 0 || errno == EINTR) {
            // The stop request is checked first, so it wins even when a signal arrived at the same
            // time.
            if (fds[1].revents) {
                return;
            }
            if (fds[0].revents) {
                signalfd_siginfo info{};
                if (read(m_fdSignal, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    wnd.PostMessage(WM_CLOSE, 0, 0);
                }
            }
        }
    });
}

void CConsoleFrontEnd::StopSignalThread() {
    if (m_signalThread.joinable()) {
        const std::uint64_t one = 1;
        // Writing to the eventfd makes it readable, which wakes the poll.
        [[maybe_unused]] const ssize_t n = write(m_fdStop, &one, sizeof one);
        m_signalThread.join();
    }
    // The descriptors are reset to -1, so the second call (Detach, then the destructor) closes
    // nothing twice.
    for (int* pFd : {&m_fdSignal, &m_fdStop}) {
        if (*pFd >= 0) {
            close(*pFd);
            *pFd = -1;
        }
    }
}
