// CPellwickClientApp: the application object: library initialisation, the two start parameters
// from the command line, and the main dialog run modally. One global instance, theApp.
//
// UI thread only. The fields are written before the dialog exists and only read afterwards.
#pragma once

#include <string>

class CFrontEnd;
class CSessionServices;

class CPellwickClientApp {
  public:
    CPellwickClientApp();
    virtual ~CPellwickClientApp() = default;

    // Takes the server-list URL and the automatic flag from the text after the program name:
    // the URL is everything before the first blank, and is taken only when that blank is not the
    // first character; a rest of exactly "auto" (any letter case) sets the flag.
    void ParseCommandLine(const std::string& strCmdLine);
    // The start: initialises the libraries, parses the command line, runs the dialog on the front
    // end. Always false: the application then ends (ExitInstance).
    bool InitInstance(const std::string& strCmdLine, CFrontEnd& frontEnd,
                      CSessionServices& services);
    int ExitInstance();

    std::string m_strServerListURL;
    bool m_bAuto = true;
};

extern CPellwickClientApp theApp;

// The text after the program name: the arguments joined by single blanks.
std::string JoinCommandLine(int argc, const char* const* argv);
