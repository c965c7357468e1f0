// CMainWindow: the skinned window of the update dialog. It paints the background picture, the
// status line and the remaining amount from the dialog's fields, shows the two labels, and
// mirrors the dialog's two progress-bar models into QProgressBars. The server combobox and the
// log list stay models only and are never shown.
//
// Input goes to the dialog as the original window's did: Enter calls OnOK, Escape, Alt+F4 and a
// close request call OnCancel; after each, the input handler is told, so that the front end can
// end its loop. Pressing on any point but a progress bar and moving drags the window; a request
// to minimise it is undone at once.
//
// UI thread only. Borrows the dialog, which must outlive the window; the window is the observer
// of the dialog's two progress bars for its whole life and clears itself from them when destroyed.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <functional>

#include "ui/Controls.h"
#include "ui/Message.h"

class CPellwickClientDlg;
class QLabel;
class QProgressBar;

class CMainWindow : public QWidget, private CControlObserver {
  public:
    explicit CMainWindow(CPellwickClientDlg& dlg);
    ~CMainWindow() override;
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // Called after a key or a close request has been passed to the dialog.
    void SetInputHandler(std::function<void()> fnOnInput) { m_fnOnInput = std::move(fnOnInput); }

    // The template's dialog units as client pixels (x * 494 / 282, y * 255 / 147, rounded, each
    // edge mapped on its own as the dialog manager does).
    static QRect DialogUnitsToPixels(int nLeft, int nTop, int nWidth, int nHeight);

  protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

  private:
    void OnControlChanged(CControl& control) override;
    QProgressBar* MakeProgressBar(CProgressCtrl& model, const QRect& rect);
    QLabel* MakeLabel(const char* szText, const QRect& rect);
    void DrawTextLine(QPainter& painter, const QRect& rect, const QString& strText);
    void PassedToDialog();

    CPellwickClientDlg& m_dlg;
    std::function<void()> m_fnOnInput;
    // Constant after construction.
    QPixmap m_background;
    CProgressCtrl* m_pFileModel = nullptr;
    CProgressCtrl* m_pTotalModel = nullptr;
    QProgressBar* m_pFileBar = nullptr;   // owned by this widget, as its child
    QProgressBar* m_pTotalBar = nullptr;  // owned by this widget, as its child
    // A drag without the window manager's help: where the press was, and where the window was.
    bool m_bDragging = false;
    QPoint m_ptPressGlobal;
    QPoint m_ptWindowAtPress;
};
