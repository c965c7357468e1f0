// PellwickClient.exe: the updater. Arguments: the server-list URL, then "auto".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/PellwickClientApp.h"
#include "driver/SessionServices.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace {

// The window when a display is there, else the terminal; PELLWICK_UI=console|window decides.
bool WantWindow() {
    if (const char* szUi = std::getenv("PELLWICK_UI"); szUi && *szUi) {
        return std::strcmp(szUi, "window") == 0;
    }
    const char* szDisplay = std::getenv("DISPLAY");
    const char* szWayland = std::getenv("WAYLAND_DISPLAY");
    return (szDisplay && *szDisplay) || (szWayland && *szWayland);
}

int RunInConsole(const std::string& strCmdLine) {
    CConsoleFrontEnd frontEnd(stderr, isatty(fileno(stderr)) != 0);
    CSessionServices services;
    services.m_fnBeforeExit = [&frontEnd] { frontEnd.Finish(); };
    theApp.InitInstance(strCmdLine, frontEnd, services);
    return theApp.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) {
    // Writes to a closed connection fail with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const std::string strCmdLine = JoinCommandLine(argc, argv);
    if (WantWindow()) {
        // The window front end comes with the Qt build of the window.
    }
    return RunInConsole(strCmdLine);
}
