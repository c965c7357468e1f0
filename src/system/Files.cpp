#include "system/Files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "system/UniqueFd.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and 100-ns ticks per second.
constexpr std::int64_t kEpochDeltaSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Opens an existing file for reading without blocking on FIFOs and without taking a terminal.
CUniqueFd OpenForReading(const std::string& strPath) {
    return CUniqueFd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Reads up to nSize bytes from the start of a regular file; the count read, or -1.
ssize_t ReadHead(const std::string& strPath, char* pBuffer, size_t nSize) {
    CUniqueFd fd = OpenForReading(strPath);
    struct stat st {};
    if (!fd.IsValid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = ::read(fd.Get(), pBuffer + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        nDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(nDone);
}

bool WriteAll(int nFd, const char* pData, size_t nSize) {
    while (nSize > 0) {
        const ssize_t n = ::write(nFd, pData, nSize);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        pData += n;
        nSize -= static_cast<size_t>(n);
    }
    return true;
}

// Copies from the current offset of nFrom to the current offset of nTo until the end of nFrom.
// The kernel copies in place where it can; a file system that cannot (or a short answer at the
// end) continues with plain reads and writes from wherever the offsets stand.
bool CopyContent(int nFrom, int nTo) {
    for (;;) {
        const ssize_t n = ::copy_file_range(nFrom, nullptr, nTo, nullptr, 1 << 30, 0);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
            errno != EPERM) {
            return false;
        }
        break;
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(nFrom, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(nTo, buffer, static_cast<size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

bool IsDirectory(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& strPath) {
    return ::unlink(strPath.c_str()) == 0;
}

bool RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
    if (::renameat2(AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // The file system cannot refuse an existing target by itself: link() can, because it never
    // replaces. Then the old name goes; if it cannot, the new name is taken back.
    if (::link(strFrom.c_str(), strTo.c_str()) != 0) {
        return false;
    }
    if (::unlink(strFrom.c_str()) != 0) {
        ::unlink(strTo.c_str());
        return false;
    }
    return true;
}

bool RenameReplace(const std::string& strFrom, const std::string& strTo) {
    return ::rename(strFrom.c_str(), strTo.c_str()) == 0;
}

bool CopyFileTo(const std::string& strFrom, const std::string& strTo) {
    CUniqueFd from = OpenForReading(strFrom);
    struct stat stFrom {};
    if (!from.IsValid() || ::fstat(from.Get(), &stFrom) != 0 || !S_ISREG(stFrom.st_mode)) {
        return false;
    }
    // Reading blocks again from here on, as a regular file always does.
    ::fcntl(from.Get(), F_SETFL, 0);
    const mode_t nMode = stFrom.st_mode & 0777;

    bool bCreated = true;
    CUniqueFd to(::open(strTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, nMode));
    if (!to.IsValid() && errno == EEXIST) {
        bCreated = false;
        to.Reset(::open(strTo.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (!to.IsValid()) {
        return false;
    }
    struct stat stTo {};
    if (::fstat(to.Get(), &stTo) != 0 || !S_ISREG(stTo.st_mode) ||
        (stTo.st_dev == stFrom.st_dev && stTo.st_ino == stFrom.st_ino)) {
        // Never truncate the source by copying a file onto itself.
        return false;
    }
    ::fcntl(to.Get(), F_SETFL, 0);
    const bool bOk = ::ftruncate(to.Get(), 0) == 0 && CopyContent(from.Get(), to.Get()) &&
                     ::fchmod(to.Get(), nMode) == 0 && to.Close();
    if (!bOk && bCreated) {
        ::unlink(strTo.c_str());
    }
    return bOk;
}

bool CreateDirectory(const std::string& strPath) {
    return ::mkdir(strPath.c_str(), 0777) == 0;
}

bool MakeTempFile(const std::string& strPrefix, std::string& strPath) {
    const char* szDir = std::getenv("TMPDIR");
    std::string strTemplate = szDir && *szDir ? szDir : "/tmp";
    while (strTemplate.size() > 1 && strTemplate.back() == '/') {
        strTemplate.pop_back();
    }
    if (strTemplate != "/") {
        strTemplate += '/';
    }
    strTemplate += strPrefix;
    strTemplate += "XXXXXX";
    CUniqueFd fd(::mkostemp(strTemplate.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    if (!fd.Close()) {
        ::unlink(strTemplate.c_str());
        return false;
    }
    strPath = std::move(strTemplate);
    return true;
}

std::string GetModulePath() {
    std::string strPath(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", strPath.data(), strPath.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < strPath.size()) {
            strPath.resize(static_cast<size_t>(n));
            return strPath;
        }
        // The link may have been cut to the buffer: ask again with room to spare.
        strPath.resize(strPath.size() * 2);
    }
}

HRESULT GetLastWriteTime(const std::string& strPath, FILETIME& ft) {
    struct stat st {};
    if (::stat(strPath.c_str(), &st) != 0) {
        return HResultFromErrno(errno);
    }
    const std::int64_t nSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDeltaSeconds;
    // A FILETIME cannot hold a time before 1601 or past the year 30828.
    if (nSeconds < 0 || nSeconds > std::numeric_limits<std::int64_t>::max() / kTicksPerSecond - 1) {
        return HResultFromErrno(EOVERFLOW);
    }
    const auto nTicks =
        static_cast<std::uint64_t>(nSeconds * kTicksPerSecond + st.st_mtim.tv_nsec / 100);
    ft.dwLowDateTime = static_cast<std::uint32_t>(nTicks);
    ft.dwHighDateTime = static_cast<std::uint32_t>(nTicks >> 32);
    return S_OK;
}

bool GetFileMode(const std::string& strPath, std::uint32_t& nMode) {
    struct stat st {};
    if (::stat(strPath.c_str(), &st) != 0) {
        return false;
    }
    nMode = st.st_mode & 07777;
    return true;
}

bool SetFileMode(const std::string& strPath, std::uint32_t nMode) {
    return ::chmod(strPath.c_str(), static_cast<mode_t>(nMode & 07777)) == 0;
}

bool IsNativeExecutable(const std::string& strPath) {
    char head[4] = {};
    const ssize_t n = ReadHead(strPath, head, sizeof head);
    if (n >= 2 && head[0] == '#' && head[1] == '!') {
        return true;
    }
    return n == 4 && head[0] == '\x7f' && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

bool IsPeFile(const std::string& strPath) {
    char head[2] = {};
    return ReadHead(strPath, head, sizeof head) == 2 && head[0] == 'M' && head[1] == 'Z';
}

CLocalTime GetLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    CLocalTime t;
    if (::localtime_r(&now, &tmNow) == nullptr) {
        return t;
    }
    t.nYear = static_cast<unsigned>(tmNow.tm_year + 1900);
    t.nMonth = static_cast<unsigned>(tmNow.tm_mon + 1);
    t.nDay = static_cast<unsigned>(tmNow.tm_mday);
    t.nHour = static_cast<unsigned>(tmNow.tm_hour);
    t.nMinute = static_cast<unsigned>(tmNow.tm_min);
    t.nSecond = static_cast<unsigned>(tmNow.tm_sec);
    return t;
}
