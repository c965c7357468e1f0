// CSessionServices: the actions of the update session that reach outside the process (probing
// the network, starting and ending programs, ending this process). The real ones call the system
// layer; tests replace them with recorders.
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

class CSessionServices {
  public:
    virtual ~CSessionServices() = default;

    virtual bool IsNetworkReachable();
    virtual bool EnablePrivilege(const char* szName);
    virtual void KillProcessesByName(const std::string& strName);
    // Starts a program or document with a parameter text; see ShellExecute in system/Launch.h.
    virtual bool ShellExecute(const std::string& strFile, const std::string& strParameters,
                              const std::string& strVerb);
    // Starts the program at strPath with no arguments.
    virtual bool StartProcess(const std::string& strPath);
    // Ends the process with the code at once (after m_fnBeforeExit); the real one never returns.
    // Callers return straight after it, so that a recorder may return.
    virtual void ExitProcess(int nExitCode);
    // The running executable's path.
    virtual std::string GetModulePath();
    // Waits between attempts of the self-replacement.
    virtual void Sleep(unsigned nMilliseconds);

    // Runs just before the process ends (the console front end finishes its line).
    std::function<void()> m_fnBeforeExit;
};
