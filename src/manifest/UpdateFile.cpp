#include "manifest/UpdateFile.h"

#include <cerrno>
#include <new>
#include <utility>

#include "manifest/ManifestText.h"
#include "system/FileProbe.h"
#include "system/Files.h"
#include "system/PeVersion.h"

CUpdateFile::CUpdateFile(std::string strFilePath) : m_strFilePath(std::move(strFilePath)) {}

bool CUpdateFile::CheckNeedUpdate() {
    if (!FileExists()) {
        m_bNeedUpdate = true;
        return true;
    }
    try {
        CUpdateFile probe(m_strFilePath);
        if (probe.ReadLocalFile()) {
            // Age: by version text when the manifest names a version, else by file time.
            if (m_strFileVersion.empty()) {
                if (FileTimeToU64(probe.m_ftFileDate) < FileTimeToU64(m_ftFileDate)) {
                    m_bNeedUpdate = true;
                }
            } else if (CompareNoCaseAscii(probe.m_strFileVersion, m_strFileVersion) < 0) {
                m_bNeedUpdate = true;
            }
            if (probe.m_nLength != m_nLength) {
                m_bNeedUpdate = true;
            }
            // Exact comparison: the probe's digest is upper case, so a lower-case manifest
            // digest never matches.
            if (probe.m_strFileMD5 != m_strFileMD5) {
                m_bNeedUpdate = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // No memory for the probe: the decision stays as it was.
    }
    return m_bNeedUpdate;
}

bool CUpdateFile::FileExists() {
    CReadOnlyFile file;
    return file.Open(m_strFilePath);
}

bool CUpdateFile::ReadLocalFile() {
    if (m_strFilePath.empty()) {
        return false;
    }
    bool bResult = false;
    CReadOnlyFile file;
    if (file.Open(m_strFilePath)) {
        // One open and one full read serve the digest, the length and the time: the check of a
        // large installation must cost little more than hashing it.
        std::string strHead;
        m_strFileMD5 = ToUpperAscii(Md5OfOpenFile(file, strHead));
        m_nLength = file.Length();
        const bool bTimeRead = file.LastWriteTime(m_ftFileDate) >= 0;
        file.Close();
        // Only a Windows program (starting with "MZ") can hold a version resource; other files
        // are not opened again to look for one.
        if (strHead.starts_with("MZ") && ReadVersionInfo(m_strFilePath) >= 0) {
            bResult = true;
        }
        if (bTimeRead) {
            bResult = true;
        }
    } else if (ReadFileTime(m_strFilePath, m_ftFileDate) >= 0) {
        bResult = true;
    }
    return bResult;
}

HRESULT CUpdateFile::ReadVersionInfo(const std::string& strPath) {
    errno = 0;
    VS_FIXEDFILEINFO info{};
    if (!ReadPeVersionInfo(strPath, info)) {
        return LastErrorResult();
    }
    m_VersionInfo = info;
    m_strFileVersion = FormatFileVersion(info);
    return S_OK;
}

HRESULT CUpdateFile::ReadFileTime(const std::string& strPath, FILETIME& ft) {
    FILETIME ftRead{};
    const HRESULT hr = GetLastWriteTime(strPath, ftRead);
    if (hr < 0) {
        return hr;
    }
    ft = ftRead;
    return S_OK;
}

HRESULT CUpdateFile::LastErrorResult() {
    return HResultFromErrno(errno);
}
