// CUpdateFile: one file of a manifest (what the document says about it and its resolved local
// path) and the decision whether the local file needs an update. The same class serves as the
// probe record of a local file, filled from the disk and compared field by field.
//
// Not shared between threads; the collection (CUpdateFiles) owns entries until PopFirst hands
// one to its caller.
#pragma once

#include <cstdint>
#include <string>

#include "system/WinTypes.h"

class CUpdateFile {
public:
    explicit CUpdateFile(std::string strFilePath);
    virtual ~CUpdateFile() = default;

    // Decides against the local file; sets m_bNeedUpdate when it needs an update (never clears
    // it) and returns m_bNeedUpdate.
    bool CheckNeedUpdate();
    // True when the file at m_strFilePath can be opened for reading.
    bool FileExists();
    // Probe: fills digest, length, version and time from the local file at m_strFilePath; true
    // when the version or the time could be read.
    bool ReadLocalFile();
    // Reads the version resource of the path into m_VersionInfo and m_strFileVersion.
    HRESULT ReadVersionInfo(const std::string& strPath);
    // The modification time of the path.
    HRESULT ReadFileTime(const std::string& strPath, FILETIME& ft);
    // The failure result of the last failed system call (E_FAIL when none is known).
    static HRESULT LastErrorResult();

    VS_FIXEDFILEINFO m_VersionInfo{};
    std::uint64_t m_nLength = 0;
    std::string m_strFileName;
    std::string m_strFileMD5;
    std::string m_strFileVersion;
    std::string m_strProductVersion;
    bool m_bRegister = false;
    std::string m_strInstallDir = "CURRENTDIR";
    bool m_bZipFile = false;
    bool m_bForceOverwrite = false;
    bool m_bExecute = false;
    std::string m_strExecutePar;
    std::string m_strLocalPath;
    FILETIME m_ftFileDate{};
    std::string m_strFilePath;
    std::string m_strURL;
    std::string m_strUserName;
    std::string m_strPassword;
    bool m_bNeedUpdate = false;
};
