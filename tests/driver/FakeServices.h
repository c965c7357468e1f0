// CFakeServices: records what the session would start, end and probe, and turns the end of the
// process into the end of the dialog's modal run, so that a test can look at what happened.
#pragma once

#include <string>
#include <vector>

#include "driver/SessionServices.h"
#include "ui/Wnd.h"

class CFakeServices : public CSessionServices {
  public:
    bool m_bReachable = true;
    bool m_bStartProcessSucceeds = true;
    std::string m_strModulePath = "/nonexistent/PellwickClient.exe";
    CWnd* m_pWnd = nullptr;

    // "file|parameters|verb" for every ShellExecute, "process|path" for every StartProcess.
    std::vector<std::string> m_started;
    std::vector<std::string> m_killed;
    int m_nExitCode = -1;
    bool m_bExited = false;
    unsigned m_nSleptMs = 0;

    bool IsNetworkReachable() override { return m_bReachable; }
    bool EnablePrivilege(const char*) override { return true; }
    void KillProcessesByName(const std::string& strName) override { m_killed.push_back(strName); }
    bool ShellExecute(const std::string& strFile, const std::string& strParameters,
                      const std::string& strVerb) override {
        m_started.push_back(strFile + "|" + strParameters + "|" + strVerb);
        return true;
    }
    bool StartProcess(const std::string& strPath) override {
        m_started.push_back("process|" + strPath);
        return m_bStartProcessSucceeds;
    }
    void ExitProcess(int nExitCode) override {
        m_bExited = true;
        m_nExitCode = nExitCode;
        if (m_pWnd) {
            m_pWnd->EndModal(1000 + nExitCode);
        }
    }
    std::string GetModulePath() override { return m_strModulePath; }
    void Sleep(unsigned nMilliseconds) override { m_nSleptMs += nMilliseconds; }
};
