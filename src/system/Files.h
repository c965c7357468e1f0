// Files and directories, as the session needs them. errno never leaves this file's functions:
// each answers with a boolean (or the value asked for).
//
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "system/WinTypes.h"

bool IsDirectory(const std::string& strPath);
// Removes a file (not a directory).
bool DeleteFile(const std::string& strPath);
// Renames a file; fails when the target exists.
bool RenameNoReplace(const std::string& strFrom, const std::string& strTo);
// Renames a file over the target, atomically replacing it.
bool RenameReplace(const std::string& strFrom, const std::string& strTo);
// Copies a file's content and mode to a new or truncated file; false on any failure.
bool CopyFileTo(const std::string& strFrom, const std::string& strTo);
// Creates one directory (mode 0777 less the umask).
bool CreateDirectory(const std::string& strPath);
// Creates a new empty file named prefix + 6 unique characters in $TMPDIR (default /tmp).
bool MakeTempFile(const std::string& strPrefix, std::string& strPath);
// The running executable's full path (/proc/self/exe), or empty.
std::string GetModulePath();
// The modification time as 100-ns ticks since 1601-01-01 UTC.
HRESULT GetLastWriteTime(const std::string& strPath, FILETIME& ft);
// The permission bits of a file.
bool GetFileMode(const std::string& strPath, std::uint32_t& nMode);
bool SetFileMode(const std::string& strPath, std::uint32_t nMode);
// Whether the file starts like a program the system runs directly (ELF, or "#!").
bool IsNativeExecutable(const std::string& strPath);
// Whether the file starts like a Windows program (the "MZ" of a PE file).
bool IsPeFile(const std::string& strPath);

struct CLocalTime {
    unsigned nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
};
// The current local time of day.
CLocalTime GetLocalTime();
