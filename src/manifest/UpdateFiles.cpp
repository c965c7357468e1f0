#include "manifest/UpdateFiles.h"

#include <utility>

#include "manifest/ManifestText.h"
#include "system/Files.h"
#include "system/WinePaths.h"

namespace {

// The directory of the running executable: its path up to the last "/". A path without any "/"
// stays whole; when the path cannot be had at all, the current directory stands in, so that no
// entry resolves to the root of the file system.
std::string ModuleDirectory() {
    std::string strPath = GetModulePath();
    if (strPath.empty()) {
        return ".";
    }
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash != std::string::npos) {
        strPath.erase(nSlash);
    }
    return strPath;
}

// Manifest paths may separate their parts with "\" as well; resolved paths use "/" only.
void AppendWithSlashes(std::string& strTarget, const std::string& strPart) {
    for (char ch : strPart) {
        strTarget += (ch == '\\') ? '/' : ch;
    }
}

}  // namespace

CUpdateFiles::CUpdateFiles()
    : CUpdateFiles(ModuleDirectory(), WineWindowsDirectory(), WineSystemDirectory()) {}

CUpdateFiles::CUpdateFiles(std::string strModuleDir, std::string strWindowsDir,
                           std::string strSystemDir)
    : m_szModuleDir(std::move(strModuleDir)),
      m_szWindowsDir(std::move(strWindowsDir)),
      m_szSystemDir(std::move(strSystemDir)) {}

CUpdateFiles::~CUpdateFiles() {
    Clear();
}

void CUpdateFiles::Clear() {
    std::lock_guard<std::mutex> lock(m_cs);
    ClearLocked();
}

void CUpdateFiles::ClearLocked() {
    while (!m_list.empty()) {
        CUpdateFile* pFile = m_list.front();
        m_list.pop_front();
        delete pFile;
    }
}

std::uint32_t CUpdateFiles::SelectNeedUpdate() {
    std::lock_guard<std::mutex> lock(m_cs);
    std::uint32_t nCount = 0;
    for (auto it = m_list.begin(); it != m_list.end();) {
        if ((*it)->CheckNeedUpdate()) {
            ++nCount;
            ++it;
        } else {
            delete *it;
            it = m_list.erase(it);
        }
    }
    return nCount;
}

std::uint32_t CUpdateFiles::GetTotalLength() {
    std::lock_guard<std::mutex> lock(m_cs);
    std::uint32_t nTotal = 0;
    for (const CUpdateFile* pFile : m_list) {
        if (pFile->m_bNeedUpdate) {
            nTotal += static_cast<std::uint32_t>(pFile->m_nLength);  // wraps modulo 2^32
        }
    }
    return nTotal;
}

CUpdateFile* CUpdateFiles::PopFirst() {
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_list.empty()) {
        return nullptr;
    }
    CUpdateFile* pFile = m_list.front();
    m_list.pop_front();
    return pFile;
}

void CUpdateFiles::ResolveFilePath(CUpdateFile* pFile) {
    // Reads only the base directories, which never change: no lock needed, so Load may call it
    // while it holds m_cs.
    const std::string* pBase = &m_szModuleDir;
    if (EqualsNoCaseAscii(pFile->m_strInstallDir, "WINDOWSDIR")) {
        pBase = &m_szWindowsDir;
    } else if (EqualsNoCaseAscii(pFile->m_strInstallDir, "SYSTEMDIR")) {
        pBase = &m_szSystemDir;
    }
    std::string strPath = *pBase;
    strPath += '/';
    if (!pFile->m_strLocalPath.empty()) {
        AppendWithSlashes(strPath, pFile->m_strLocalPath);
        strPath += '/';
    }
    AppendWithSlashes(strPath, pFile->m_strFileName);
    pFile->m_strFilePath = std::move(strPath);
}

std::vector<std::string> CUpdateFiles::TakeUnsafeNames() {
    std::lock_guard<std::mutex> lock(m_cs);
    return std::exchange(m_vecUnsafeNames, {});
}

int CUpdateFiles::GetCount() {
    std::lock_guard<std::mutex> lock(m_cs);
    return static_cast<int>(m_list.size());
}
