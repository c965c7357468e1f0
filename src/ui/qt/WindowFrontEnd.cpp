#include "ui/qt/WindowFrontEnd.h"

#include <QApplication>
#include <QIcon>

#include "ui/qt/QtFrontEnd.h"
#include "ui/qt/QtResources.h"

struct CWindowApplication::CImpl {
    CImpl(int& argc, char** argv) : m_app(argc, argv) {
        InitQtResources();
        // The dialog's end ends the run, not the last window closing: a message box shown
        // before the window (or after it) must not quit the application's event loops.
        QApplication::setQuitOnLastWindowClosed(false);
        QIcon icon;
        for (int nSize : {16, 32, 48, 64, 128}) {
            icon.addFile(QStringLiteral(":/pellwick/icon-%1.png").arg(nSize), QSize(nSize, nSize));
        }
        QApplication::setWindowIcon(icon);
    }

    // The application first: the front end and its window go before it.
    QApplication m_app;
    CQtFrontEnd m_frontEnd;
};

CWindowApplication::CWindowApplication(int& argc, char** argv)
    : m_pImpl(std::make_unique<CImpl>(argc, argv)) {}

CWindowApplication::~CWindowApplication() = default;

CFrontEnd& CWindowApplication::FrontEnd() {
    return m_pImpl->m_frontEnd;
}
