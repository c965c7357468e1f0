/*
 * Default session services: each forwards to the system-layer function of the same name, except
 * ExitProcess and Sleep, which are done here.
 */
#include "driver/SessionServices.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "download/NetworkProbe.h"
#include "system/Files.h"
#include "system/Launch.h"
#include "system/Process.h"

bool CSessionServices::IsNetworkReachable() {
    // The leading :: picks the global function; without it the call would recurse into this
    // member.
    return ::IsNetworkReachable();
}

bool CSessionServices::EnablePrivilege(const char* szName) {
    return ::EnablePrivilege(szName);
}

void CSessionServices::KillProcessesByName(const std::string& strName) {
    ::KillProcessesByName(strName);
}

bool CSessionServices::ShellExecute(const std::string& strFile, const std::string& strParameters,
                                    const std::string& strVerb) {
    return ::ShellExecute(strFile, strParameters, strVerb);
}

bool CSessionServices::StartProcess(const std::string& strPath) {
    return ::StartProcess(strPath);
}

void CSessionServices::ExitProcess(int nExitCode) {
    if (m_fnBeforeExit) {
        m_fnBeforeExit();
    }
    // _exit skips stdio's flushing and the atexit handlers, so all output streams are flushed here
    // first.
    std::fflush(nullptr);
    _exit(nExitCode);
}

std::string CSessionServices::GetModulePath() {
    return ::GetModulePath();
}

void CSessionServices::Sleep(unsigned nMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}
