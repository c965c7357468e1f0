// CQtFrontEnd: runs a window's modal loop inside Qt's event loop, and shows the update dialog in
// its skinned window (CMainWindow).
//
// The window's queue wakes the front end once per batch of posted messages (a queued call into
// the UI thread); one single-shot QTimer is armed for the next due window timer. Each wake or
// timer handles what waits with CWnd::PumpOnce and returns to Qt, so posted messages never keep
// Qt from painting, from its own timers or from input. A handler that spins a nested event loop
// (a modal message box) does not get a second pump inside its own: the pump is put off and
// runs again once the handler has returned.
//
// Needs a QApplication. UI thread only (the thread of the QApplication), except the wake, which
// the queue calls from any posting thread. The front end owns the window it shows, from Attach
// to Detach; it borrows the CWnd for that time.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "ui/FrontEnd.h"

class CMainWindow;
class QEventLoop;
class QWidget;

class CQtFrontEnd : public CFrontEnd {
  public:
    CQtFrontEnd();
    ~CQtFrontEnd() override;
    CQtFrontEnd(const CQtFrontEnd&) = delete;
    CQtFrontEnd& operator=(const CQtFrontEnd&) = delete;

    // SteadyNowMs.
    std::uint64_t NowMs() override;
    // Creates the window when wnd is the update dialog, and arranges the wakes.
    void Attach(CWnd& wnd) override;
    // Shows the window, then runs Qt's events until the modal run has ended.
    void Run(CWnd& wnd) override;
    // Stops the wakes and the timer and destroys the window.
    void Detach(CWnd& wnd) override;
    // A modal QMessageBox with one OK button; the icon follows the icon bits of nType.
    int MessageBox(CWnd* pOwner, const std::string& strText, const std::string& strCaption,
                   UINT nType) override;
    void Invalidate(const CRect& rect, bool bErase) override;

    // The window showing the attached dialog, or null.
    QWidget* GetWindow() const;

  private:
    // Any thread: asks the UI thread to pump.
    void WakeLater();
    // Handles what waits, unless a pump is already under way (then once more after it).
    void Pump();
    void ArmTimer();
    // Ends the loop once the modal run has ended.
    void CheckEnded();

    // Constant after construction. m_pWaker receives the queued wakes; it lives in the UI
    // thread as long as the front end, so a wake that arrives late finds it still there.
    const std::unique_ptr<QObject> m_pWaker;
    QTimer m_timer;

    // UI thread only.
    CWnd* m_pWnd = nullptr;
    std::unique_ptr<CMainWindow> m_pWindow;
    QEventLoop* m_pLoop = nullptr;
    bool m_bRunning = false;
    bool m_bInPump = false;
    bool m_bPumpAgain = false;
};
