// PellwickClient.exe: the updater. Arguments: the server-list URL, then "auto".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/PellwickClientApp.h"
#include "driver/SessionServices.h"
#include "system/Display.h"
#include "ui/console/ConsoleFrontEnd.h"
#include "ui/qt/WindowFrontEnd.h"

namespace {

// The window when a display can be reached, else the terminal; PELLWICK_UI=console|window
// decides instead.
bool WantWindow() {
    if (const char* szUi = std::getenv("PELLWICK_UI"); szUi && *szUi) {
        return std::strcmp(szUi, "window") == 0;
    }
    return IsDisplayReachable();
}

int RunInWindow(const char* szProgram, const std::string& strCmdLine) {
    // Qt sees only the program name: every argument belongs to the updater's command line.
    int nArgc = 1;
    char* argv[] = {const_cast<char*>(szProgram), nullptr};
    CWindowApplication windowApp(nArgc, argv);
    CSessionServices services;
    theApp.InitInstance(strCmdLine, windowApp.FrontEnd(), services);
    return theApp.ExitInstance();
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
    // A write beyond the file-size limit (ulimit -f) fails with EFBIG instead of ending the
    // process: the download reports a local-file error and the launcher still starts.
    signal(SIGXFSZ, SIG_IGN);
    const std::string strCmdLine = JoinCommandLine(argc, argv);
    return WantWindow() ? RunInWindow(argv[0], strCmdLine) : RunInConsole(strCmdLine);
}
