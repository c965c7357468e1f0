// CUpdateFiles: the entries of the manifest read last, in document order, with the three base
// directories that local paths start from. Load reads a document; SelectNeedUpdate keeps only
// the entries whose local file needs an update; PopFirst hands them out one by one.
//
// Any thread; every call holds m_cs throughout (the session calls from the UI thread only). The
// collection owns the entries in its list; an entry returned by PopFirst belongs to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "manifest/UpdateFile.h"

class CUpdateFiles {
public:
    // Base directories: the updater's own directory, $WINEPREFIX/drive_c/windows and
    // $WINEPREFIX/drive_c/windows/system32 (WINEPREFIX defaulting to ~/.wine).
    CUpdateFiles();
    // Base directories given (tests).
    CUpdateFiles(std::string strModuleDir, std::string strWindowsDir, std::string strSystemDir);
    virtual ~CUpdateFiles();
    CUpdateFiles(const CUpdateFiles&) = delete;
    CUpdateFiles& operator=(const CUpdateFiles&) = delete;

    // Empties the collection, then reads the manifest document into it: one entry per File
    // element, in document order. False when the document cannot be read (the collection is then
    // empty) or an entry cannot be made. Entries whose LocalPath or FileName could place the file
    // outside its base directory are left out; their file names are kept for TakeUnsafeNames.
    bool Load(const std::string& strPath);
    // Removes and deletes every entry.
    void Clear();
    // Decides every entry in order; deletes those that need no update; returns how many remain.
    std::uint32_t SelectNeedUpdate();
    // Sum of the low 32 bits of the lengths of the flagged entries, modulo 2^32.
    std::uint32_t GetTotalLength();
    // Removes and returns the first entry (the caller owns it), or null.
    CUpdateFile* PopFirst();
    // Sets the entry's m_strFilePath from its InstallDir, LocalPath and FileName: base directory,
    // "/", LocalPath, "/", FileName (LocalPath and its "/" left out when LocalPath is empty).
    // "\" and "/" both separate parts; the result uses "/".
    void ResolveFilePath(CUpdateFile* pFile);
    // The file names of the entries the last Load left out as unsafe; the list is emptied.
    std::vector<std::string> TakeUnsafeNames();
    int GetCount();

    const std::string m_szModuleDir;
    const std::string m_szWindowsDir;
    const std::string m_szSystemDir;

private:
    void ClearLocked();

    std::mutex m_cs;
    std::list<CUpdateFile*> m_list;             // guarded by m_cs; owns the entries
    std::vector<std::string> m_vecUnsafeNames;  // guarded by m_cs
};
