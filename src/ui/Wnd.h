// CWnd: the base of the one window: its message queue, its window timers and its modal run.
//
// PostMessage may be called from any thread; everything else belongs to the UI thread. The
// window owns its queue and timers; it borrows the front end for the length of RunModal.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/FrontEnd.h"
#include "ui/Message.h"
#include "ui/MessageQueue.h"
#include "ui/TimerList.h"

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Any thread. Queues a message for the UI thread; never dropped.
    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Any thread. Queues a message that may be dropped while the queue is very long (progress).
    bool PostDroppableMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Runs the window modally on the front end: OnInitDialog, then messages and timers until
    // EndModal or a quit message. Returns the code given to EndModal.
    int RunModal(CFrontEnd& frontEnd);
    void EndModal(int nResult);
    bool IsModalEnded() const { return m_bEnded; }
    // Ends the modal run once the messages posted before it have been handled.
    void PostQuitMessage(int nExitCode);

    // Window timers: WM_TIMER with the id every nElapseMs (at least 10 ms) while set.
    void SetTimer(UINT nId, UINT nElapseMs);
    bool KillTimer(UINT nId);

    // Asks the front end to paint the rectangle again.
    void Invalidate(const CRect& rect, bool bErase);
    // A modal message box, owned by this window.
    int MessageBox(const std::string& strText, const std::string& strCaption, UINT nType);

    // The controls of this window, in template order (for front ends to mirror).
    const std::vector<CControl*>& GetControls() const { return m_controls; }
    // The front end running the window, or null outside RunModal.
    CFrontEnd* GetFrontEnd() const { return m_pFrontEnd; }

    // For front ends: handles every waiting message, then every due timer. Returns how many
    // messages and timers were handled.
    std::size_t PumpOnce();
    // For front ends: when the next timer is due, on the front end's clock.
    std::optional<std::uint64_t> NextTimerDue() const { return m_timers.NextDue(); }
    CMessageQueue& GetQueue() { return m_queue; }

    // What Enter and Escape (and a close request) do: end the modal run.
    virtual void OnOK() { EndModal(IDOK); }
    virtual void OnCancel() { EndModal(IDCANCEL); }

protected:
    // Called once by RunModal before the loop runs. The result is not used.
    virtual bool OnInitDialog() { return true; }
    // The message map: handles one message. The base handles WM_CLOSE (as Escape) and nothing else.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Registers a control for front ends to mirror (DoDataExchange's binding).
    void AddControl(CControl& control) { m_controls.push_back(&control); }

private:
    CMessageQueue m_queue;
    CTimerList m_timers;
    std::vector<CControl*> m_controls;
    std::deque<MSG> m_batch;
    CFrontEnd* m_pFrontEnd = nullptr;
    bool m_bEnded = false;
    int m_nResult = 0;
};
