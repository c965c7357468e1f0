// The skinned window of the update dialog, grabbed and driven under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <string>

#include "app/PellwickClientApp.h"
#include "download/InetFile.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "ui/qt/QtFrontEnd.h"

namespace {

// The band colour below the picture, expected by the paint checks and used by TextPixels as the
// background.
const QRgb kBand = qRgb(27, 137, 189);

// Services that reach nothing outside the process.
class CQuietServices : public CSessionServices {
  public:
    bool IsNetworkReachable() override { return true; }
    bool EnablePrivilege(const char*) override { return true; }
    void KillProcessesByName(const std::string&) override {}
    bool ShellExecute(const std::string&, const std::string&, const std::string&) override {
        return true;
    }
    bool StartProcess(const std::string&) override { return true; }
    void ExitProcess(int) override {}
    // A path to a file that does not exist.
    std::string GetModulePath() override { return "/nonexistent/PellwickClient.exe"; }
    void Sleep(unsigned) override {}
};

// The dialog without its start-up (nothing is started), recording how it was ended.
class CWindowDlg : public CPellwickClientDlg {
  public:
    using CPellwickClientDlg::CPellwickClientDlg;
    std::string m_strEndedBy;
    // Appends rather than assigns, so a dialog ended twice shows it, as "OKOK" for instance.
    void OnOK() override {
        m_strEndedBy += "OK";
        CPellwickClientDlg::OnOK();
    }
    void OnCancel() override {
        m_strEndedBy += "Cancel";
        CPellwickClientDlg::OnCancel();
    }

  protected:
    // Returns without calling the base, so the dialog's start-up never runs.
    bool OnInitDialog() override { return true; }
};

// A dialog shown in its window by the Qt front end.
struct CShownDialog {
    CShownDialog() {
        // Attach builds the window for m_dlg, and GetWindow is read only after it. The destructor
        // detaches before the members are destroyed.
        m_frontEnd.Attach(m_dlg);
        m_pWindow = m_frontEnd.GetWindow();
        m_pWindow->show();
    }
    ~CShownDialog() { m_frontEnd.Detach(m_dlg); }

    QImage Grab() const {
        // Converted to RGB32 so that pixel() values compare directly with qRgb colours.
        return m_pWindow->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QProgressBar* Bar(int nId) const {
        // Bars are found by object name, "progress" followed by the control id.
        return m_pWindow->findChild<QProgressBar*>(QStringLiteral("progress%1").arg(nId));
    }

    CPellwickClientApp m_app;
    CQuietServices m_services;
    // Members are built in declaration order, so m_app and m_services exist before m_dlg is
    // constructed from them.
    CWindowDlg m_dlg{m_app, m_services};
    CQtFrontEnd m_frontEnd;
    QWidget* m_pWindow = nullptr;
};

// The bounding box of the pixels where two pictures differ, from column nFromX on.
QRect DifferingPixels(const QImage& a, const QImage& b, int nFromX = 0) {
    // Unites a 1×1 rectangle for each differing pixel. Identical images give a null QRect. Both
    // images must be the same size.
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = nFromX; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The bounding box of the pixels of the band's text rows that are not the band's colour.
QRect TextPixels(const QImage& image) {
    QRect box;
    // Only rows from 230 down are scanned, the rows of the painted status text and remaining
    // amount.
    for (int y = 230; y < image.height(); ++y) {
        for (int x = 1; x < image.width(); ++x) {  // x 0 is the outline
            if (image.pixel(x, y) != kBand) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Presses the left button at a point of the window, moves by delta and releases, delivering each
// event to the widget under the point as the window system would.
void PressAndMove(QWidget* pWindow, QPoint ptLocal, QPoint delta) {
    // childAt picks the deepest child under the point, falling back to the window itself. Points
    // are mapped into the target's coordinates, and sendEvent delivers each event synchronously.
    QWidget* pTarget = pWindow->childAt(ptLocal);
    if (!pTarget) {
        pTarget = pWindow;
    }
    const QPoint ptTarget = pTarget->mapFrom(pWindow, ptLocal);
    const QPoint ptGlobal = pWindow->mapToGlobal(ptLocal);
    QMouseEvent press(QEvent::MouseButtonPress, ptTarget, ptGlobal, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(pTarget, &press);
    QMouseEvent move(QEvent::MouseMove, ptTarget + delta, ptGlobal + delta, Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, ptTarget + delta, ptGlobal + delta,
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &release);
}

// The frameless 494×255 window must show exactly the two bars and two labels at these rectangles.
TEST(Window, TemplateGeometryAndVisibleControls) {
    CShownDialog shown;
    QWidget* pWindow = shown.m_pWindow;
    EXPECT_EQ(pWindow->size(), QSize(494, 255));
    EXPECT_TRUE(pWindow->isWindow());
    EXPECT_TRUE(pWindow->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(pWindow->windowType(), Qt::Window);  // a taskbar entry

    struct Expected {
        const char* szWhat;
        QWidget* pWidget;
        QRect rect;
    };
    auto label = [pWindow](const char* szText) -> QWidget* {
        for (QLabel* pLabel : pWindow->findChildren<QLabel*>()) {
            if (pLabel->text() == QString::fromUtf8(szText)) {
                return pLabel;
            }
        }
        return nullptr;
    };
    const Expected expected[] = {
        {"total bar", shown.Bar(IDC_PROGRESS_TOTAL), QRect(93, 170, 376, 21)},
        {"file bar", shown.Bar(IDC_PROGRESS_FILE), QRect(93, 201, 376, 21)},
        {"total label", label("更新总进度："), QRect(21, 173, 74, 14)},
        {"current label", label("当 前 进 度："), QRect(21, 205, 74, 14)},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.szWhat);
        ASSERT_NE(e.pWidget, nullptr);
        EXPECT_EQ(e.pWidget->geometry(), e.rect);
        EXPECT_TRUE(e.pWidget->isVisible());
    }
    // Nothing else shows: the combobox and the log list stay models.
    int nVisibleChildren = 0;
    for (QWidget* pChild : pWindow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        nVisibleChildren += pChild->isVisible() ? 1 : 0;
    }
    // Counts direct children only: the two bars and the two labels.
    EXPECT_EQ(nVisibleChildren, 4);
    for (int nId : {IDC_PROGRESS_TOTAL, IDC_PROGRESS_FILE}) {
        EXPECT_EQ(shown.Bar(nId)->minimum(), 0);
        EXPECT_EQ(shown.Bar(nId)->maximum(), 100);
        EXPECT_FALSE(shown.Bar(nId)->isTextVisible());
    }
    const QList<QSize> iconSizes = pWindow->windowIcon().availableSizes();
    // Each of these sizes must be available in the window icon.
    for (int nSize : {16, 32, 48, 64, 128}) {
        EXPECT_TRUE(iconSizes.contains(QSize(nSize, nSize))) << nSize;
    }
}

// The picture resource is the window's size. The grab must show a black outline at x 0 and y 0,
// the picture's own pixels in the upper part, and the band colour from row 166 down. Colours are
// compared as name strings so a failure prints them readably.
TEST(Window, PaintsThePictureWithItsOutlineAndTheBand) {
    CShownDialog shown;
    const QImage image = shown.Grab();
    const QImage picture(QStringLiteral(":/pellwick/background.bmp"));
    ASSERT_EQ(picture.size(), QSize(494, 255));
    struct Point {
        const char* szWhere;
        QPoint pt;
        QRgb expected;
    };
    const Point points[] = {
        {"left outline", {0, 120}, qRgb(0, 0, 0)},
        {"top outline", {300, 0}, qRgb(0, 0, 0)},
        {"title strip", {250, 12}, picture.pixel(250, 12)},
        {"banner", {420, 80}, picture.pixel(420, 80)},
        {"band, first row", {300, 166}, kBand},
        {"band, right of the bars", {485, 200}, kBand},
        {"band, under the bars", {250, 228}, kBand},
        {"band, bottom right corner", {493, 254}, kBand},
        {"total label, right of its text", {90, 180}, kBand},
        {"current label, below its text", {40, 218}, kBand},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.szWhere);
        EXPECT_EQ(QColor(image.pixel(p.pt)).name().toStdString(),
                  QColor(p.expected).name().toStdString());
    }
}

// The long case is 40 repeats of a four-character word. Its painted text must end between x 370
// and 399 with an ellipsis. The short and multi-line cases must stay within one line of the status
// rectangle.
TEST(Window, StatusLineStaysInItsRectangleAndLongTextIsCutBeforeX400) {
    struct Case {
        const char* szWhat;
        std::string strStatus;
        int nMinRight;
        int nMaxRight;
        bool bEllipsis;
    };
    std::string strLong;
    for (int i = 0; i < 40; ++i) {
        strLong += "更新文件";
    }
    const Case cases[] = {
        {"short", "正在更新文件：data/map01.dat", 100, 300, false},
        {"long", strLong, 370, 399, true},
        {"line breaks kept on one line", "第一行\n第二行\n第三行", 40, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CShownDialog shown;
        // The grab before m_strStatus is set serves as the background, so the differing pixels are
        // exactly the status text.
        const QImage empty = shown.Grab();
        shown.m_dlg.m_strStatus = c.strStatus;
        const QRect status = DifferingPixels(empty, shown.Grab());
        ASSERT_FALSE(status.isNull());
        EXPECT_GE(status.left(), 20);
        EXPECT_LE(status.left(), 24);
        EXPECT_GE(status.top(), 234);
        EXPECT_LE(status.top(), 240);
        EXPECT_LE(status.bottom(), 254);
        EXPECT_GE(status.right(), c.nMinRight);
        EXPECT_LE(status.right(), c.nMaxRight);
        if (c.bEllipsis) {
            // The last columns hold the dots of the ellipsis, not a glyph cut at the edge.
            const QRect tail = DifferingPixels(empty, shown.Grab(), status.right() - 3);
            EXPECT_LE(tail.height(), 4);
        }
    }
}

// The text must start near x 260. With 1023 of 10240 bytes done the remainder still shows as 10
// KB, and with 1024 done it shows as 9 KB, so the figure moves only on whole KB.
TEST(Window, RemainingAmountIsPaintedFromX260) {
    struct Case {
        std::uint32_t nFiles, dwTotal, dwDone;
        const char* szText;
    };
    const Case cases[] = {
        {0, 0, 0, "还剩: 0个文件, 还剩: 0 KB"},
        {3, 10240, 1023, "还剩: 3个文件, 还剩: 10 KB"},
        {3, 10240, 1024, "还剩: 3个文件, 还剩: 9 KB"},
    };
    QImage previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szText);
        CShownDialog shown;
        shown.m_dlg.m_nFilesLeft = c.nFiles;
        shown.m_dlg.m_dwTotalBytes = c.dwTotal;
        shown.m_dlg.m_dwTotalDone = c.dwDone;
        EXPECT_EQ(shown.m_dlg.FormatRemaining(), c.szText);
        const QImage image = shown.Grab();
        const QRect text = TextPixels(image);
        ASSERT_FALSE(text.isNull());
        EXPECT_GE(text.left(), 260);
        EXPECT_LE(text.left(), 264);
        EXPECT_GE(text.top(), 234);
        EXPECT_LE(text.top(), 240);
        if (!previous.isNull()) {
            // Another amount changes only what stands from x 260 on.
            const QRect changed = DifferingPixels(previous, image);
            EXPECT_FALSE(changed.isNull());
            EXPECT_GE(changed.left(), 260);
            EXPECT_GE(changed.top(), 234);
        }
        previous = image;
    }
}

TEST(Window, ProgressBarsFollowTheirModels) {
    CShownDialog shown;
    CInetFile job;
    job.m_nKind = JOB_FILE;
    job.m_dwLength = 1000;
    job.m_dwBytesDone = 400;
    shown.m_dlg.m_dwTotalBytes = 4000;
    // The file bar shows 400 of the job's 1000 bytes, which is 40. The total bar's 25 is 1000 of
    // the dialog's 4000 total bytes.
    shown.m_dlg.OnDownloadProgress(MAKEWPARAM(1000, JOB_FILE), reinterpret_cast<LPARAM>(&job));
    EXPECT_EQ(shown.Bar(IDC_PROGRESS_FILE)->value(), 40);
    EXPECT_EQ(shown.Bar(IDC_PROGRESS_TOTAL)->value(), 25);

    // Changes made through the control models show on the Qt bars at once.
    shown.m_dlg.m_progressFile.SetPos(0);
    EXPECT_EQ(shown.Bar(IDC_PROGRESS_FILE)->value(), 0);
    shown.m_dlg.m_progressTotal.ShowWindow(false);
    EXPECT_FALSE(shown.Bar(IDC_PROGRESS_TOTAL)->isVisible());
}

// A press and drag of 30 by 20 must move the window from the picture, a label or the painted text,
// but never from a progress bar.
TEST(Window, PressAndMoveDragsTheWindowExceptOnTheBars) {
    struct Case {
        const char* szWhere;
        QPoint pt;
        bool bMoves;
    };
    const Case cases[] = {
        {"picture", {250, 80}, true},      {"label", {40, 178}, true},
        {"painted text", {30, 242}, true}, {"total bar", {300, 180}, false},
        {"file bar", {300, 210}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhere);
        CShownDialog shown;
        const QPoint before = shown.m_pWindow->pos();
        PressAndMove(shown.m_pWindow, c.pt, QPoint(30, 20));
        EXPECT_EQ(shown.m_pWindow->pos(), c.bMoves ? before + QPoint(30, 20) : before);
    }
}

TEST(Window, MinimiseRequestLeavesTheWindowShown) {
    CShownDialog shown;
    // A minimise request is refused: the window stays shown and the dialog keeps running.
    shown.m_pWindow->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(shown.m_pWindow->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(shown.m_pWindow->isVisible());
    EXPECT_FALSE(shown.m_dlg.IsModalEnded());
}

TEST(Window, EnterEscapeAltF4AndCloseEndTheDialog) {
    struct Case {
        const char* szWhat;
        int nKey;  // 0: a close request
        Qt::KeyboardModifiers modifiers;
        const char* szEndedBy;
    };
    const Case cases[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier, "OK"},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, "OK"},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, "Cancel"},
        {"Alt+F4", Qt::Key_F4, Qt::AltModifier, "Cancel"},
        {"close request", 0, Qt::NoModifier, "Cancel"},
        {"other key", Qt::Key_A, Qt::NoModifier, ""},
        {"F4 alone", Qt::Key_F4, Qt::NoModifier, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CShownDialog shown;
        if (c.nKey != 0) {
            QKeyEvent key(QEvent::KeyPress, c.nKey, c.modifiers);
            QApplication::sendEvent(shown.m_pWindow, &key);
        } else {
            shown.m_pWindow->close();
        }
        EXPECT_EQ(shown.m_dlg.m_strEndedBy, c.szEndedBy);
        // The dialog is ended exactly in the cases where OnOK or OnCancel ran.
        EXPECT_EQ(shown.m_dlg.IsModalEnded(), *c.szEndedBy != '\0');
    }
}

TEST(Window, EscapeEndsTheModalRun) {
    CPellwickClientApp app;
    CQuietServices services;
    CWindowDlg dlg(app, services);
    CQtFrontEnd frontEnd;
    bool bWindowShown = false;
    // The zero-delay timer fires inside RunModal's loop, once the window exists and is shown, and
    // sends Escape to it.
    QTimer::singleShot(0, [&] {
        QWidget* pWindow = frontEnd.GetWindow();
        ASSERT_NE(pWindow, nullptr);
        bWindowShown = pWindow->isVisible();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(pWindow, &escape);
    });
    EXPECT_EQ(dlg.RunModal(frontEnd), IDCANCEL);
    EXPECT_TRUE(bWindowShown);
    // After the run the front end holds no window.
    EXPECT_EQ(frontEnd.GetWindow(), nullptr);
}

}  // namespace
