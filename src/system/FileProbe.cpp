#include "system/FileProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>

#include "system/Md5.h"

namespace {

constexpr std::int64_t kEpochDeltaSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t kTicksPerSecond = 10000000;
// The read buffer of a digest. Small enough to stay in the second-level cache between the
// kernel's copy into it and the transform reading it back; large enough that the system calls
// cost nothing next to the hashing (bench_md5 measured 128 KiB to 1 MiB alike, smaller is slower).
constexpr std::size_t kReadBufferSize = 256 * 1024;
constexpr std::size_t kHeadSize = 64;

}  // namespace

CReadOnlyFile::~CReadOnlyFile() {
    Close();
}

CReadOnlyFile::CReadOnlyFile(CReadOnlyFile&& other) noexcept
    : m_hFile(std::exchange(other.m_hFile, -1)),
      m_nLength(other.m_nLength),
      m_nModifiedSeconds(other.m_nModifiedSeconds),
      m_nModifiedNanoseconds(other.m_nModifiedNanoseconds) {}

CReadOnlyFile& CReadOnlyFile::operator=(CReadOnlyFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_hFile = std::exchange(other.m_hFile, -1);
        m_nLength = other.m_nLength;
        m_nModifiedSeconds = other.m_nModifiedSeconds;
        m_nModifiedNanoseconds = other.m_nModifiedNanoseconds;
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
    m_nLength = static_cast<std::uint64_t>(st.st_size);
    m_nModifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    m_nModifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return true;
}

void CReadOnlyFile::Close() {
    if (m_hFile >= 0) {
        const int nSaved = errno;
        ::close(m_hFile);
        m_hFile = -1;
        errno = nSaved;
    }
    m_nLength = 0;
    m_nModifiedSeconds = 0;
    m_nModifiedNanoseconds = 0;
}

HRESULT CReadOnlyFile::LastWriteTime(FILETIME& ft) const {
    if (m_hFile < 0) {
        return HResultFromErrno(EBADF);
    }
    const std::int64_t nSeconds = m_nModifiedSeconds + kEpochDeltaSeconds;
    // A FILETIME cannot hold a time before 1601 or past the year 30828.
    if (nSeconds < 0 || nSeconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - 1) {
        return HResultFromErrno(EOVERFLOW);
    }
    const auto nTicks =
        static_cast<std::uint64_t>(nSeconds * kTicksPerSecond + m_nModifiedNanoseconds / 100);
    ft.dwLowDateTime = static_cast<std::uint32_t>(nTicks);
    ft.dwHighDateTime = static_cast<std::uint32_t>(nTicks >> 32);
    return S_OK;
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

std::string Md5OfOpenFile(const CReadOnlyFile& file, std::string& strHead) {
    strHead.clear();
    if (!file.IsOpen()) {
        return kMd5Unreadable;
    }
    const int hFile = file.Descriptor();
    ::posix_fadvise(hFile, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A small file gets a buffer that holds all of it and sees the end in the same read; a large
    // one is read through the fixed buffer, whatever its size.
    std::size_t nBufferSize = kReadBufferSize;
    if (file.Length() < kReadBufferSize) {
        nBufferSize = (static_cast<std::size_t>(file.Length()) + 4096) & ~std::size_t{4095};
    }
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(nBufferSize);

    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    for (;;) {
        const ssize_t nRead = ::read(hFile, buffer.get(), nBufferSize);
        if (nRead == 0) {
            break;
        }
        if (nRead < 0) {
            if (errno == EINTR) {
                continue;
            }
            strHead.clear();
            return kMd5Unreadable;
        }
        if (strHead.size() < kHeadSize) {
            const std::size_t nTake =
                std::min(kHeadSize - strHead.size(), static_cast<std::size_t>(nRead));
            strHead.append(reinterpret_cast<const char*>(buffer.get()), nTake);
        }
        md5.Update(ctx, buffer.get(), static_cast<std::uint32_t>(nRead));
    }
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    return Md5ToHex(digest);
}
