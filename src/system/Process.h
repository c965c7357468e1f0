// The file probe, privileges and ending processes by name.
//
// Any thread; no shared state.
#pragma once

#include <string>

// True when the path names a regular file that this process can open for reading.
bool IsFileReadable(const std::string& strPath);
// Raises the capabilities that stand for a Windows privilege from the permitted into the
// effective set: "SeDebugPrivilege" is CAP_KILL and CAP_SYS_PTRACE. False for an unknown name.
bool EnablePrivilege(const char* szName);
// Sends SIGKILL to every process whose executable's base name equals strName exactly (the base
// name of /proc/PID/exe, or of argv[0] split at '/' and '\' for programs under Wine). Never the
// caller. Does not wait.
void KillProcessesByName(const std::string& strName);
