#include "system/FileProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

CReadOnlyFile::~CReadOnlyFile() {
    Close();
}

CReadOnlyFile::CReadOnlyFile(CReadOnlyFile&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, -1)) {}

CReadOnlyFile& CReadOnlyFile::operator=(CReadOnlyFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_hFile = std::exchange(other.m_hFile, -1);
    }
    return *this;
}

bool CReadOnlyFile::Open(const std::string& strPath) {
    Close();
    // O_NONBLOCK keeps a FIFO from stalling the open; it has no effect on regular files.
    const int hFile = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (hFile < 0) {
        return false;
    }
    struct stat st {};
    int nError = 0;
    if (::fstat(hFile, &st) != 0) {
        nError = errno;
    } else if (S_ISDIR(st.st_mode)) {
        nError = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        nError = EACCES;
    }
    if (nError != 0) {
        ::close(hFile);
        errno = nError;
        return false;
    }
    m_hFile = hFile;
    return true;
}

void CReadOnlyFile::Close() {
    if (m_hFile >= 0) {
        const int nSaved = errno;
        ::close(m_hFile);
        m_hFile = -1;
        errno = nSaved;
    }
}

std::uint64_t CReadOnlyFile::Length() const {
    struct stat st {};
    if (m_hFile < 0 || ::fstat(m_hFile, &st) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t CReadOnlyFile::ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const {
    if (m_hFile < 0) {
        return 0;
    }
    std::size_t nDone = 0;
    auto* pBytes = static_cast<unsigned char*>(pBuffer);
    while (nDone < nSize) {
        const ssize_t n =
            ::pread(m_hFile, pBytes + nDone, nSize - nDone, static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return nDone;
}
