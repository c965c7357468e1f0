#include "system/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "system/UniqueFd.h"

namespace {

struct CDirCloser {
    void operator()(DIR* pDir) const { ::closedir(pDir); }
};
using CUniqueDir = std::unique_ptr<DIR, CDirCloser>;

// The part after the last of the given separators.
std::string_view BaseName(std::string_view path, std::string_view separators) {
    const size_t nPos = path.find_last_of(separators);
    return nPos == std::string_view::npos ? path : path.substr(nPos + 1);
}

// A /proc entry name that is a process id (decimal digits only), or 0.
pid_t PidFromName(std::string_view name) {
    pid_t pid = 0;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    const auto [pEnd, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    return ec == std::errc() && pEnd == name.data() + name.size() ? pid : 0;
}

// The executable's path as the kernel shows it; empty when it cannot be read (another user's
// process, a kernel thread, a zombie, or a process that has gone).
std::string ReadExeLink(const std::string& strProcDir) {
    std::string strTarget(256, '\0');
    const std::string strLink = strProcDir + "/exe";
    for (;;) {
        const ssize_t n = ::readlink(strLink.c_str(), strTarget.data(), strTarget.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < strTarget.size()) {
            strTarget.resize(static_cast<size_t>(n));
            return strTarget;
        }
        strTarget.resize(strTarget.size() * 2);
    }
}

// argv[0]: the command line up to its first NUL; empty when it cannot be read.
std::string ReadArgv0(const std::string& strProcDir) {
    CUniqueFd fd(::open((strProcDir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return {};
    }
    // Bounded: a name longer than any path could be is no program name.
    constexpr size_t kMaxArgv0 = 64 * 1024;
    std::string strArg;
    char buffer[4096];
    while (strArg.size() < kMaxArgv0) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const void* pNul = std::memchr(buffer, '\0', static_cast<size_t>(n));
        if (pNul != nullptr) {
            strArg.append(buffer, static_cast<size_t>(static_cast<const char*>(pNul) - buffer));
            return strArg;
        }
        strArg.append(buffer, static_cast<size_t>(n));
    }
    return strArg;
}

bool IsProcessNamed(const std::string& strProcDir, std::string_view name) {
    const std::string strExe = ReadExeLink(strProcDir);
    if (!strExe.empty()) {
        const std::string_view base = BaseName(strExe, "/");
        // A program whose file was replaced or removed while running keeps its name.
        constexpr std::string_view kDeleted = " (deleted)";
        if (base == name || (base.size() == name.size() + kDeleted.size() &&
                             base.substr(0, name.size()) == name && base.ends_with(kDeleted))) {
            return true;
        }
    }
    // Programs under Wine run as the wine loader; their own name is argv[0], a Windows or Unix
    // path.
    const std::string strArgv0 = ReadArgv0(strProcDir);
    return !strArgv0.empty() && BaseName(strArgv0, "/\\") == name;
}

// Sends SIGKILL through a pidfd opened before the process was identified, so that a process id
// reused in between is never hit. Plain kill() where pidfds are not available. (The syscalls are
// called directly: this glibc's <sys/pidfd.h> lacks C linkage for C++.)
class CProcessRef {
  public:
    explicit CProcessRef(pid_t pid) : m_pid(pid) {
        m_fd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        m_bGone = !m_fd.IsValid() && errno == ESRCH;
    }
    // True when the process had already ended when we looked.
    bool IsGone() const { return m_bGone; }
    void Kill() const {
        if (m_fd.IsValid()) {
            ::syscall(SYS_pidfd_send_signal, m_fd.Get(), SIGKILL, nullptr, 0);
        } else {
            ::kill(m_pid, SIGKILL);
        }
    }

  private:
    pid_t m_pid;
    CUniqueFd m_fd;
    bool m_bGone = false;
};

}  // namespace

bool IsFileReadable(const std::string& strPath) {
    // O_NONBLOCK: a FIFO must not hang the probe; it is not a regular file anyway.
    CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    return fd.IsValid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EnablePrivilege(const char* szName) {
    if (szName == nullptr || std::strcmp(szName, "SeDebugPrivilege") != 0) {
        return false;
    }
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Both capabilities sit in the first 32-bit word. Only what is permitted can become
    // effective; one that is not held stays off and the adjustment still succeeds.
    constexpr std::uint32_t kWanted = (1u << CAP_KILL) | (1u << CAP_SYS_PTRACE);
    static_assert(CAP_KILL < 32 && CAP_SYS_PTRACE < 32);
    data[0].effective |= data[0].permitted & kWanted;
    return ::syscall(SYS_capset, &header, data) == 0;
}

void KillProcessesByName(const std::string& strName) {
    if (strName.empty()) {
        return;
    }
    CUniqueDir dir(::opendir("/proc"));
    if (!dir) {
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* pEntry = ::readdir(dir.get())) {
        const pid_t pid = PidFromName(pEntry->d_name);
        if (pid == 0 || pid == self) {
            continue;
        }
        const CProcessRef process(pid);
        if (process.IsGone()) {
            continue;
        }
        if (IsProcessNamed("/proc/" + std::string(pEntry->d_name), strName)) {
            process.Kill();
        }
    }
}
