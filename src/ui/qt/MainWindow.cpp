#include "ui/qt/MainWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QWindow>

#include "driver/PellwickClientDlg.h"
#include "ui/Resource.h"
#include "ui/qt/QtResources.h"

namespace {

// The template's size in dialog units; the window is kDialogWidth x kDialogHeight pixels.
constexpr int kTemplateWidth = 282;
constexpr int kTemplateHeight = 147;

// The colour of the picture's lower band, on which the labels stand.
const QColor kBandColour(27, 137, 189);
const QColor kBarColour(6, 176, 37);

// The painted texts: from their left edge to the given right edge (or the client's), from y 234
// to the bottom.
constexpr int kTextTop = 234;
constexpr int kStatusLeft = 20;
constexpr int kStatusRight = 400;
constexpr int kRemainingLeft = 260;

// The dialog font of the template (9 points at 96 dpi): the labels and the painted texts.
constexpr int kFontPixels = 12;

int MulDivRounded(int nValue, int nMul, int nDiv) {
    return (nValue * nMul + nDiv / 2) / nDiv;
}

QString FromUtf8(const std::string& str) {
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

}  // namespace

QRect CMainWindow::DialogUnitsToPixels(int nLeft, int nTop, int nWidth, int nHeight) {
    const int nX0 = MulDivRounded(nLeft, kDialogWidth, kTemplateWidth);
    const int nY0 = MulDivRounded(nTop, kDialogHeight, kTemplateHeight);
    const int nX1 = MulDivRounded(nLeft + nWidth, kDialogWidth, kTemplateWidth);
    const int nY1 = MulDivRounded(nTop + nHeight, kDialogHeight, kTemplateHeight);
    return QRect(QPoint(nX0, nY0), QPoint(nX1 - 1, nY1 - 1));
}

CMainWindow::CMainWindow(CPellwickClientDlg& dlg)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_dlg(dlg) {
    InitQtResources();
    m_background.load(QStringLiteral(":/pellwick/background.bmp"));
    setFixedSize(kDialogWidth, kDialogHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font = this->font();
    font.setPixelSize(kFontPixels);
    setFont(font);

    QIcon icon;
    for (int nSize : {16, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral("%1-%2.png").arg(QString::fromLatin1(dlg.m_hIcon)).arg(nSize),
                     QSize(nSize, nSize));
    }
    setWindowIcon(icon);

    // The visible controls of the template, in its order. The two progress bars answer for
    // themselves; the labels let the mouse through to the window (they are part of the surface).
    MakeLabel("更新总进度：", DialogUnitsToPixels(12, 100, 42, 8));
    MakeLabel("当 前 进 度：", DialogUnitsToPixels(12, 118, 42, 8));
    for (CControl* pControl : dlg.GetControls()) {
        auto* pBar = dynamic_cast<CProgressCtrl*>(pControl);
        if (!pBar) {
            continue;  // the combobox and the list box are never shown
        }
        if (pBar->GetDlgCtrlID() == IDC_PROGRESS_FILE && !m_pFileModel) {
            m_pFileModel = pBar;
            m_pFileBar = MakeProgressBar(*pBar, DialogUnitsToPixels(53, 116, 215, 12));
        } else if (pBar->GetDlgCtrlID() == IDC_PROGRESS_TOTAL && !m_pTotalModel) {
            m_pTotalModel = pBar;
            m_pTotalBar = MakeProgressBar(*pBar, DialogUnitsToPixels(53, 98, 215, 12));
        }
    }

    // The template places the window at 0, 0 of no owner; a centred window is what players
    // expect to see.
    if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
        const QRect avail = pScreen->availableGeometry();
        move(avail.center() - QPoint(kDialogWidth / 2, kDialogHeight / 2));
    }
}

CMainWindow::~CMainWindow() {
    if (m_pFileModel) {
        m_pFileModel->SetObserver(nullptr);
    }
    if (m_pTotalModel) {
        m_pTotalModel->SetObserver(nullptr);
    }
}

QLabel* CMainWindow::MakeLabel(const char* szText, const QRect& rect) {
    auto* pLabel = new QLabel(QString::fromUtf8(szText), this);  // owned by this widget
    pLabel->setGeometry(rect);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pLabel->setAutoFillBackground(true);
    QPalette palette = pLabel->palette();
    palette.setColor(QPalette::Window, kBandColour);
    palette.setColor(QPalette::WindowText, Qt::black);
    pLabel->setPalette(palette);
    pLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    return pLabel;
}

QProgressBar* CMainWindow::MakeProgressBar(CProgressCtrl& model, const QRect& rect) {
    auto* pBar = new QProgressBar(this);  // owned by this widget
    pBar->setObjectName(QStringLiteral("progress%1").arg(model.GetDlgCtrlID()));
    pBar->setGeometry(rect);
    pBar->setTextVisible(false);
    // The fill of the original's styled bars: green, well apart from the blue band.
    QPalette palette = pBar->palette();
    palette.setColor(QPalette::Highlight, kBarColour);
    pBar->setPalette(palette);
    pBar->setRange(model.GetLower(), model.GetUpper());
    pBar->setValue(model.GetPos());
    pBar->setVisible(model.IsWindowVisible());
    // A press on a bar stays with the bar: the bars are not drag handles.
    pBar->setAttribute(Qt::WA_NoMousePropagation);
    model.SetObserver(this);
    return pBar;
}

void CMainWindow::OnControlChanged(CControl& control) {
    QProgressBar* pBar = nullptr;
    if (&control == m_pFileModel) {
        pBar = m_pFileBar;
    } else if (&control == m_pTotalModel) {
        pBar = m_pTotalBar;
    } else {
        return;
    }
    const auto& model = static_cast<const CProgressCtrl&>(control);
    if (pBar->minimum() != model.GetLower() || pBar->maximum() != model.GetUpper()) {
        pBar->setRange(model.GetLower(), model.GetUpper());
    }
    // QProgressBar repaints only when the value really changes.
    pBar->setValue(model.GetPos());
    if (pBar->isVisibleTo(this) != model.IsWindowVisible()) {
        pBar->setVisible(model.IsWindowVisible());
    }
}

void CMainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture as a pattern brush, tiled from the top-left corner, inside a rectangle of
    // (0, 0) to (751, 492) outlined by a one-pixel black pen: of the outline only the left and
    // top edges fall inside the window.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(m_background.isNull() ? QBrush(kBandColour) : QBrush(m_background));
    painter.drawRect(0, 0, 750, 491);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::black);
    DrawTextLine(painter,
                 QRect(QPoint(kStatusLeft, kTextTop), QPoint(kStatusRight - 1, height() - 1)),
                 FromUtf8(m_dlg.m_strStatus));
    DrawTextLine(painter,
                 QRect(QPoint(kRemainingLeft, kTextTop), QPoint(width() - 1, height() - 1)),
                 FromUtf8(m_dlg.FormatRemaining()));
}

void CMainWindow::DrawTextLine(QPainter& painter, const QRect& rect, const QString& strText) {
    // One line, cut with an ellipsis at its end when it does not fit; nothing beyond the rectangle.
    QString strLine = strText;
    strLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    strLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString strShown =
        painter.fontMetrics().elidedText(strLine, Qt::ElideRight, rect.width());
    painter.save();
    painter.setClipRect(rect);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, strShown);
    painter.restore();
}

void CMainWindow::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(pEvent);
        return;
    }
    pEvent->accept();
    // The window manager moves the window when it can; without one, move it here.
    if (QWindow* pWindow = windowHandle(); pWindow && pWindow->startSystemMove()) {
        return;
    }
    m_bDragging = true;
    m_ptPressGlobal = pEvent->globalPosition().toPoint();
    m_ptWindowAtPress = pos();
}

void CMainWindow::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!m_bDragging || !(pEvent->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(pEvent);
        return;
    }
    pEvent->accept();
    move(m_ptWindowAtPress + (pEvent->globalPosition().toPoint() - m_ptPressGlobal));
}

void CMainWindow::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::LeftButton) {
        m_bDragging = false;
    }
    QWidget::mouseReleaseEvent(pEvent);
}

void CMainWindow::keyPressEvent(QKeyEvent* pEvent) {
    const int nKey = pEvent->key();
    if (nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
        m_dlg.OnOK();
    } else if (nKey == Qt::Key_Escape ||
               (nKey == Qt::Key_F4 && (pEvent->modifiers() & Qt::AltModifier))) {
        m_dlg.OnCancel();
    } else {
        QWidget::keyPressEvent(pEvent);
        return;
    }
    pEvent->accept();
    PassedToDialog();
}

void CMainWindow::closeEvent(QCloseEvent* pEvent) {
    // The dialog decides; the window goes away when the front end is done with it.
    pEvent->ignore();
    m_dlg.OnCancel();
    PassedToDialog();
}

void CMainWindow::changeEvent(QEvent* pEvent) {
    if (pEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // Minimise requests are ignored: the window stays as it was.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    QWidget::changeEvent(pEvent);
}

void CMainWindow::PassedToDialog() {
    if (m_fnOnInput) {
        m_fnOnInput();
    }
}
