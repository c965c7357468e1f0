/*
 * Defines the one application object and its life: the constructor starts the server-list URL at
 * the built-in default, InitInstance sets up libxml2 and libcurl, reads the command line into the
 * two fields and then runs the main dialog modally, and ExitInstance releases both libraries
 * again.
 */
#include "app/PellwickClientApp.h"

#include <curl/curl.h>
#include <libxml/parser.h>

#include "BuildSettings.h"
#include "driver/PellwickClientDlg.h"
#include "ui/FrontEnd.h"

CPellwickClientApp theApp;

CPellwickClientApp::CPellwickClientApp() : m_strServerListURL(pellwick::kDefaultServerListUrl) {}

namespace {

// Folds only ASCII A–Z, and matches only when both strings end together: "AUTO" matches "auto",
// but "autox" stops the loop at i = 4 with a.size() = 5 and gives false.
bool EqualsAsciiNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        auto fold = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        };
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

void CPellwickClientApp::ParseCommandLine(const std::string& strCmdLine) {
    const std::size_t nBlank = strCmdLine.find(' ');
    if (nBlank == std::string::npos || nBlank == 0) {
        return;
    }
    m_strServerListURL = strCmdLine.substr(0, nBlank);
    // The whole rest must be "auto", so "auto x" leaves the flag unchanged.
    if (EqualsAsciiNoCase(strCmdLine.substr(nBlank + 1), "auto")) {
        m_bAuto = true;
    }
}

bool CPellwickClientApp::InitInstance(const std::string& strCmdLine, CFrontEnd& frontEnd,
                                      CSessionServices& services) {
    xmlInitParser();
    // When libcurl cannot be set up, the dialog never runs; the caller still goes on to
    // ExitInstance.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        frontEnd.MessageBox(nullptr, "Windows 套接字初始化失败。", "PellwickClient", MB_OK);
        return false;
    }
    ParseCommandLine(strCmdLine);
    CPellwickClientDlg dlg(*this, services);
    dlg.RunModal(frontEnd);
    return false;
}

int CPellwickClientApp::ExitInstance() {
    curl_global_cleanup();
    xmlCleanupParser();
    return 0;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string strText;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            strText += ' ';
        }
        strText += argv[i];
    }
    return strText;
}
