#include "system/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/TempDir.h"

namespace {

constexpr const char* kSelfHelperVariable = "PELLWICK_KILL_SELF_HELPER";

// Helper mode of this test program: started with the variable set, it ends every process named
// like its own argv[0] and exits 0, which it can only do when it spared itself.
[[maybe_unused]] const bool g_bSelfHelper = [] {
    if (const char* szName = std::getenv(kSelfHelperVariable)) {
        KillProcessesByName(szName);
        ::_exit(0);
    }
    return false;
}();

// Starts strExe with the given arguments (argv[0] first) and returns once the exec has happened
// (the close-on-exec pipe closes), so that /proc shows the new program. -1 when it could not be
// started.
pid_t StartAs(const std::string& strExe, std::vector<std::string> args,
              std::vector<std::string> env = {}) {
    std::vector<char*> argv;
    for (std::string& strArg : args) {
        argv.push_back(strArg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& strVar : env) {
        envp.push_back(strVar.data());
    }
    for (char** pp = environ; *pp != nullptr; ++pp) {
        envp.push_back(*pp);
    }
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(strExe.c_str(), argv.data(), envp.data());
        const char c = 1;
        (void)!::write(fds[1], &c, 1);
        ::_exit(127);
    }
    ::close(fds[1]);
    char c = 0;
    const ssize_t n = pid > 0 ? ::read(fds[0], &c, 1) : 1;
    ::close(fds[0]);
    return n == 0 ? pid : -1;
}

int WaitStatus(pid_t pid) {
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

class KillProcessesByNameTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const pid_t pid : m_running) {
            ::kill(pid, SIGKILL);
            WaitStatus(pid);
        }
    }

    // Copies /bin/sleep under the given name and starts it with argv[0] as given (empty: the
    // copy's path).
    pid_t StartSleep(const std::string& strFileName, const std::string& strArgv0) {
        const std::filesystem::path exe = m_dir / strFileName;
        std::error_code ec;
        std::filesystem::create_directories(exe.parent_path(), ec);
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::skip_existing,
                                   ec);
        const pid_t pid = StartAs(exe, {strArgv0.empty() ? exe.string() : strArgv0, "600"});
        if (pid > 0) {
            m_running.push_back(pid);
        }
        return pid;
    }
    // Reaps a started process; its wait status.
    int Reap(pid_t pid) {
        std::erase(m_running, pid);
        return WaitStatus(pid);
    }

    CTempDir m_dir;
    std::vector<pid_t> m_running;
};

TEST_F(KillProcessesByNameTest, EndsExactlyTheProcessesOfThatName) {
    struct SCase {
        const char* szFile;
        const char* szArgv0;  // empty: the file's path
        bool bDeleteFile;     // removed while the program runs
        bool bEnded;
    };
    const SCase cases[] = {
        {"Tolvane.exe", "", false, true},
        {"Tolvane.exe", "", false, true},
        {"tolvane.exe", "", false, false},
        {"Tolvane.exe.bak", "", false, false},
        {"Tolvane", "", false, false},
        {"gone/Tolvane.exe", "sleeper", true, true},
        // Programs under Wine: the loader is the executable, argv[0] the program's path.
        {"wine-loader", "C:\\Games\\Tolvane.exe", false, true},
        {"wine-loader", "/opt/games/Tolvane.exe", false, true},
        {"wine-loader", "C:\\Games\\tolvane.exe", false, false},
        {"wine-loader", "C:\\Tolvane.exe\\other.exe", false, false},
    };
    std::vector<pid_t> pids;
    for (const SCase& c : cases) {
        pids.push_back(StartSleep(c.szFile, c.szArgv0));
        ASSERT_GT(pids.back(), 0) << c.szFile;
        if (c.bDeleteFile) {
            ASSERT_EQ(::unlink((m_dir / c.szFile).c_str()), 0);
        }
    }

    KillProcessesByName("Tolvane.exe");

    for (size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].szFile) + " as " + cases[i].szArgv0);
        // A process that must live gets SIGTERM from us; had it been sent SIGKILL before, that
        // would have been final, and its status would say so.
        if (!cases[i].bEnded) {
            ::kill(pids[i], SIGTERM);
        }
        const int nStatus = Reap(pids[i]);
        ASSERT_TRUE(WIFSIGNALED(nStatus));
        EXPECT_EQ(WTERMSIG(nStatus), cases[i].bEnded ? SIGKILL : SIGTERM);
    }
}

TEST_F(KillProcessesByNameTest, NeverEndsTheCaller) {
    // This test program runs again under a name of its own (a shared name would end other test
    // programs running beside it) and asks to end every process of that name.
    const std::string strName = "KillSelfHelper-" + std::to_string(::getpid()) + ".exe";
    const pid_t pid =
        StartAs("/proc/self/exe", {strName}, {std::string(kSelfHelperVariable) + "=" + strName});
    ASSERT_GT(pid, 0);
    m_running.push_back(pid);

    const int nStatus = Reap(pid);
    ASSERT_TRUE(WIFEXITED(nStatus)) << "ended by signal " << WTERMSIG(nStatus);
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
}

TEST(IsFileReadable, OnlyARegularFileThatOpensForReading) {
    CTempDir dir;
    const std::string strFile = dir.Write("file", "x");
    const std::string strEmpty = dir.Write("empty", "");
    const std::string strFifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strLocked = dir.Write("locked", "x");
    ASSERT_EQ(::chmod(strLocked.c_str(), 0), 0);

    struct SCase {
        std::string strPath;
        bool bReadable;
    };
    std::vector<SCase> cases = {
        {strFile, true}, {strEmpty, true}, {dir.Path(), false}, {dir / "missing", false},
        {"", false},     {strFifo, false},  // and does not wait for a writer
    };
    if (::geteuid() != 0) {
        cases.push_back({strLocked, false});
    }
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.strPath);
        EXPECT_EQ(IsFileReadable(c.strPath), c.bReadable);
    }
}

struct SCapabilities {
    std::uint32_t nEffective = 0;
    std::uint32_t nPermitted = 0;
};

SCapabilities GetCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    EXPECT_EQ(::syscall(SYS_capget, &header, data), 0);
    return {data[0].effective, data[0].permitted};
}

void SetEffective(std::uint32_t nEffective) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[0].effective = nEffective;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

TEST(EnablePrivilege, UnknownNamesChangeNothing) {
    const SCapabilities before = GetCapabilities();
    for (const char* szName :
         std::initializer_list<const char*>{"NoSuchPrivilege", "sedebugprivilege", "", nullptr}) {
        SCOPED_TRACE(szName ? szName : "(null)");
        EXPECT_FALSE(EnablePrivilege(szName));
        const SCapabilities after = GetCapabilities();
        EXPECT_EQ(after.nEffective, before.nEffective);
        EXPECT_EQ(after.nPermitted, before.nPermitted);
    }
}

TEST(EnablePrivilege, DebugPrivilegeRaisesWhatIsPermitted) {
    constexpr std::uint32_t kDebug = (1u << CAP_KILL) | (1u << CAP_SYS_PTRACE);
    const SCapabilities before = GetCapabilities();
    // Start with both off in the effective set (always allowed), then ask for them.
    SetEffective(before.nEffective & ~kDebug);

    EXPECT_TRUE(EnablePrivilege("SeDebugPrivilege"));
    const SCapabilities after = GetCapabilities();
    EXPECT_EQ(after.nEffective & kDebug, before.nPermitted & kDebug);
    EXPECT_EQ(after.nEffective & ~kDebug, before.nEffective & ~kDebug);
    EXPECT_EQ(after.nPermitted, before.nPermitted);
    SetEffective(before.nEffective);
}

}  // namespace
