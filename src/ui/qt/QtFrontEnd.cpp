#include "ui/qt/QtFrontEnd.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <climits>

#include "driver/PellwickClientDlg.h"
#include "ui/RealTimeLoop.h"
#include "ui/Wnd.h"
#include "ui/qt/MainWindow.h"

namespace {

// The icon bits of a message box type, as the original's flags.
constexpr UINT kIconMask = 0x00F0;
constexpr UINT kIconQuestion = 0x0020;
constexpr UINT kIconWarning = 0x0030;
constexpr UINT kIconInformation = 0x0040;

QMessageBox::Icon IconOf(UINT nType) {
    switch (nType & kIconMask) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case kIconQuestion:
            return QMessageBox::Question;
        case kIconWarning:
            return QMessageBox::Warning;
        case kIconInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

QString FromUtf8(const std::string& str) {
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

}  // namespace

CQtFrontEnd::CQtFrontEnd() : m_pWaker(std::make_unique<QObject>()) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, m_pWaker.get(), [this] { Pump(); });
}

CQtFrontEnd::~CQtFrontEnd() {
    if (m_pWnd) {
        Detach(*m_pWnd);
    }
}

std::uint64_t CQtFrontEnd::NowMs() {
    return SteadyNowMs();
}

QWidget* CQtFrontEnd::GetWindow() const {
    return m_pWindow.get();
}

void CQtFrontEnd::Attach(CWnd& wnd) {
    m_pWnd = &wnd;
    m_bRunning = false;
    m_bPumpAgain = false;
    if (auto* pDlg = dynamic_cast<CPellwickClientDlg*>(&wnd)) {
        m_pWindow = std::make_unique<CMainWindow>(*pDlg);
        m_pWindow->SetInputHandler([this] { CheckEnded(); });
    }
    wnd.GetQueue().SetWakeHandler([this] { WakeLater(); });
}

void CQtFrontEnd::Run(CWnd& wnd) {
    if (m_pWindow) {
        m_pWindow->show();
        m_pWindow->raise();
        m_pWindow->activateWindow();
    }
    QEventLoop loop;
    m_pLoop = &loop;
    m_bRunning = true;
    // What OnInitDialog posted and set is handled first.
    Pump();
    if (!wnd.IsModalEnded()) {
        loop.exec();
    }
    if (!wnd.IsModalEnded()) {
        // The application itself was told to quit: close the dialog as a close request would.
        wnd.OnCancel();
        wnd.EndModal(IDCANCEL);
    }
    m_bRunning = false;
    m_pLoop = nullptr;
    m_timer.stop();
}

void CQtFrontEnd::Detach(CWnd& wnd) {
    wnd.GetQueue().SetWakeHandler({});
    m_timer.stop();
    m_pWindow.reset();
    m_pWnd = nullptr;
    m_bRunning = false;
    m_bPumpAgain = false;
}

int CQtFrontEnd::MessageBox(CWnd*, const std::string& strText, const std::string& strCaption,
                            UINT nType) {
    QWidget* pParent = m_pWindow && m_pWindow->isVisible() ? m_pWindow.get() : nullptr;
    QMessageBox box(IconOf(nType), FromUtf8(strCaption), FromUtf8(strText), QMessageBox::Ok,
                    pParent);
    box.exec();
    return IDOK;
}

void CQtFrontEnd::Invalidate(const CRect& rect, bool) {
    if (m_pWindow) {
        m_pWindow->update(QRect(rect.left, rect.top, rect.Width(), rect.Height()));
    }
}

void CQtFrontEnd::WakeLater() {
    QMetaObject::invokeMethod(
        m_pWaker.get(), [this] { Pump(); }, Qt::QueuedConnection);
}

void CQtFrontEnd::Pump() {
    if (!m_pWnd || !m_bRunning) {
        return;  // Run pumps first thing
    }
    if (m_bInPump) {
        // A nested event loop inside a handler: the waiting messages stay queued (and the queue
        // stays quiet until they are taken), so wake once more when the handler is done.
        m_bPumpAgain = true;
        return;
    }
    m_bInPump = true;
    // Progress comes in bursts: keep handling for a moment before going back to Qt, so that a
    // download wakes the event loop about once per burst rather than every few messages, while
    // painting and input still get their turn every few milliseconds.
    constexpr auto kPumpBudget = std::chrono::milliseconds(4);
    constexpr auto kLookAhead = std::chrono::microseconds(50);
    const auto until = std::chrono::steady_clock::now() + kPumpBudget;
    do {
        m_pWnd->PumpOnce();
    } while (!m_pWnd->IsModalEnded() && !m_bPumpAgain && std::chrono::steady_clock::now() < until &&
             m_pWnd->GetQueue().WaitUntil(
                 std::min(until, std::chrono::steady_clock::now() + kLookAhead)));
    m_bInPump = false;
    if (m_bPumpAgain) {
        m_bPumpAgain = false;
        WakeLater();
    }
    ArmTimer();
    CheckEnded();
}

void CQtFrontEnd::ArmTimer() {
    const std::optional<std::uint64_t> nextMs = m_pWnd->NextTimerDue();
    if (!nextMs || m_pWnd->IsModalEnded()) {
        m_timer.stop();
        return;
    }
    const std::uint64_t nowMs = NowMs();
    const std::uint64_t waitMs = *nextMs > nowMs ? *nextMs - nowMs : 0;
    m_timer.start(static_cast<int>(std::min<std::uint64_t>(waitMs, INT_MAX)));
}

void CQtFrontEnd::CheckEnded() {
    if (m_pWnd && m_pWnd->IsModalEnded()) {
        m_timer.stop();
        if (m_pLoop) {
            m_pLoop->quit();
        }
    }
}
