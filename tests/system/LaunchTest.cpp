/*
 * Tests the program-starting helpers. SplitCommandLine is checked against a table of Windows
 * splitting cases, while ShellExecute and StartProcess run inside a fixture of fake scripts. Each
 * script writes its tag and arguments into a FIFO, and ReadReport then shows exactly which program
 * ran and with what arguments. After launches, ExpectNoChildLeft checks that the test process has
 * no child. The last test launches with ignored and blocked signals and an extra open descriptor,
 * then reads the child's /proc status to check that none of them reached it.
 */
#include "system/Launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "support/TempDir.h"

namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    struct SCase {
        const char* szText;
        Args expected;
    };
    // Outside quotes, spaces and tabs separate arguments; inside quotes they are kept, and an
    // unterminated quote runs to the end.
    const SCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"auto", {"auto"}},
        {"a b", {"a", "b"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"/s \"C:\\a b\\x.dll\"", {"/s", "C:\\a b\\x.dll"}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"\"unterminated x", {"unterminated x"}},
        // Backslashes are literal unless a quote follows them.
        {"C:\\dir\\ a\\\\b", {"C:\\dir\\", "a\\\\b"}},
        {"a\\", {"a\\"}},
        // 2n backslashes and a quote: n backslashes, and the quote groups.
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"a\\\\\\\\\"b c\"", {"a\\\\b c"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\\\"b c", {"a\\\"b", "c"}},
        {"\"a\\\" b\"", {"a\" b"}},
        // Empty quotes are an empty argument.
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        // A doubled quote inside quotes is a literal quote, and quoting ends there.
        {"\"a\"\"b\"", {"a\"b"}},
        {"\"a\"\"b c\"", {"a\"b", "c"}},
        {"\"\"\"a\"\"\"", {"\"a\""}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(SplitCommandLine(c.szText), c.expected);
    }
}

// Sets PATH and the current directory for one test and puts both back afterwards.
class CProcessState {
  public:
    // An unset PATH is remembered as an empty optional, so the destructor unsets it again rather
    // than setting it to empty.
    CProcessState() {
        if (const char* szPath = std::getenv("PATH")) {
            m_strPath = szPath;
        }
        char szCwd[PATH_MAX];
        if (::getcwd(szCwd, sizeof szCwd) != nullptr) {
            m_strCwd = szCwd;
        }
    }
    ~CProcessState() {
        if (m_strPath) {
            ::setenv("PATH", m_strPath->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        if (!m_strCwd.empty()) {
            (void)!::chdir(m_strCwd.c_str());
        }
    }

  private:
    std::optional<std::string> m_strPath;
    std::string m_strCwd;
};

// A temporary world: a current directory "cwd", a PATH directory "bin" with fake wine and
// xdg-open, an empty PATH directory "none", and a FIFO through which every started script
// reports a tag and its arguments, one per line.
class LaunchTest : public ::testing::Test {
  protected:
    // After the chdir, a bare "prog" can resolve to cwd/prog, while "only-on-path" exists only
    // through PATH. plain.sh has a shebang but mode 0644, so it has no execute permission.
    // game.exe starts with "MZ", so it counts as a Windows program.
    void SetUp() override {
        std::filesystem::create_directories(m_dir / "cwd");
        std::filesystem::create_directories(m_dir / "bin");
        std::filesystem::create_directories(m_dir / "none");
        ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
        WriteScript("bin/wine", "wine");
        WriteScript("bin/xdg-open", "xdg-open");
        WriteScript("bin/prog", "path-prog");
        WriteScript("bin/only-on-path", "path-only");
        WriteScript("cwd/prog", "cwd-prog");
        m_dir.Write("cwd/game.exe", std::string("MZ\x90\0", 4));
        m_dir.Write("cwd/readme.txt", "just text");
        const std::string strPlain = m_dir.Write("cwd/plain.sh", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(::chmod(strPlain.c_str(), 0644), 0);
        ASSERT_EQ(::chdir((m_dir / "cwd").c_str()), 0);
        UsePath("bin");
    }

    std::string Fifo() const { return m_dir / "report"; }
    void UsePath(const std::string& strDir) { ::setenv("PATH", (m_dir / strDir).c_str(), 1); }

    void WriteScript(const std::string& strName, const std::string& strTag) {
        // printf writes the tag and then each argument on its own line. Opening the FIFO for
        // writing blocks until a reader opens it, so each started script waits for ReadReport.
        const std::string strPath = m_dir.Write(
            strName, "#!/bin/sh\nprintf '%s\\n' '" + strTag + "' \"$@\" > '" + Fifo() + "'\n");
        ASSERT_EQ(::chmod(strPath.c_str(), 0755), 0);
    }

    // What the started script reported; nothing when no report came within a generous time.
    std::optional<Args> ReadReport() const {
        // Non-blocking, so the open returns at once even with no writer yet; poll does the
        // waiting, up to 20 seconds each time.
        const int nFd = ::open(Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (nFd < 0) {
            return std::nullopt;
        }
        std::string strText;
        for (;;) {
            pollfd pfd{nFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20000) <= 0) {
                ::close(nFd);
                return std::nullopt;
            }
            char buffer[512];
            const ssize_t n = ::read(nFd, buffer, sizeof buffer);
            // EAGAIN means no data yet and goes back to polling, while 0 means the writer closed
            // its end and the report is complete.
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            strText.append(buffer, static_cast<size_t>(n));
        }
        ::close(nFd);
        Args lines;
        std::istringstream in(strText);
        for (std::string strLine; std::getline(in, strLine);) {
            lines.push_back(strLine);
        }
        return lines;
    }

    // waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all. A
    // started program must therefore not remain a child of the test, not even while it is still
    // blocked on the FIFO.
    static void ExpectNoChildLeft() {
        int nStatus = 0;
        EXPECT_EQ(::waitpid(-1, &nStatus, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // Declared before m_state, so it is destroyed after it: the old directory and PATH are back
    // before the tree is removed.
    CTempDir m_dir;
    CProcessState m_state;
};

TEST_F(LaunchTest, ShellExecuteStartsWhatTheFileIs) {
    struct SCase {
        const char* szFile;
        const char* szParameters;
        const char* szVerb;
        Args expected;
    };
    // A bare "prog" resolves in the current directory before PATH, and the verb matches without
    // regard to case. A PE file goes to wine and other files to xdg-open, both named with "./",
    // and xdg-open gets no parameters. regsvr32 is lowercased, and a Unix path in its parameters
    // becomes a Z: path with backslashes.
    const SCase cases[] = {
        {"prog", "", "", {"cwd-prog"}},
        {"prog", "auto", "open", {"cwd-prog", "auto"}},
        {"only-on-path", "a \"b c\" d\\\"e", "", {"path-only", "a", "b c", "d\"e"}},
        {"./prog", "", "OPEN", {"cwd-prog"}},
        {"../bin/prog", "", "", {"path-prog"}},
        {"game.exe", "-x \"y z\"", "", {"wine", "./game.exe", "-x", "y z"}},
        {"readme.txt", "ignored", "open", {"xdg-open", "./readme.txt"}},
        {"regsvr32", "/s \"C:\\a b\\x.dll\"", "", {"wine", "regsvr32", "/s", "C:\\a b\\x.dll"}},
        {"RegSvr32", "/s x.dll", "", {"wine", "regsvr32", "/s", "x.dll"}},
        {"regsvr32",
         "/s \"/opt/a b/x.dll\"",
         "",
         {"wine", "regsvr32", "/s", "Z:\\opt\\a b\\x.dll"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.szFile) + " " + c.szParameters);
        ASSERT_TRUE(ShellExecute(c.szFile, c.szParameters, c.szVerb));
        ExpectNoChildLeft();
        EXPECT_EQ(ReadReport(), c.expected);
    }
}

TEST_F(LaunchTest, ShellExecuteFailsWhenNothingCanBeStarted) {
    struct SCase {
        const char* szFile;
        const char* szVerb;
        const char* szPathDir;
    };
    // The "print" verb is refused. With PATH set to the empty directory, wine, xdg-open and
    // only-on-path cannot be found.
    const SCase cases[] = {
        {"missing", "", "bin"},   {"./missing", "", "bin"},     {"", "", "bin"},
        {"plain.sh", "", "bin"},  // a script without execute permission
        {"prog", "print", "bin"}, {"readme.txt", "", "none"},   {"game.exe", "", "none"},
        {"regsvr32", "", "none"}, {"only-on-path", "", "none"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.szFile) + " with PATH " + c.szPathDir);
        UsePath(c.szPathDir);
        EXPECT_FALSE(ShellExecute(c.szFile, "", c.szVerb));
        ExpectNoChildLeft();
    }
}

TEST_F(LaunchTest, StartProcessRunsTheProgramAtThePathWithoutArguments) {
    ASSERT_TRUE(StartProcess(m_dir / "bin/prog"));
    ExpectNoChildLeft();
    EXPECT_EQ(ReadReport(), Args{"path-prog"});

    // StartProcess hands the name to wine as given, without "./".
    ASSERT_TRUE(StartProcess("game.exe"));
    EXPECT_EQ(ReadReport(), (Args{"wine", "game.exe"}));

    // There is no PATH search and no opening of documents, so these all fail.
    for (const char* szPath : {"missing", "only-on-path", "readme.txt", "plain.sh", ""}) {
        SCOPED_TRACE(szPath);
        EXPECT_FALSE(StartProcess(szPath));
    }
    ExpectNoChildLeft();
}

// The started program must not inherit the updater's ignored SIGPIPE, its blocked signals, or
// its descriptors other than stdin, stdout and stderr.
TEST_F(LaunchTest, StartedProgramInheritsNoSignalStateNorFiles) {
    // Opened without O_CLOEXEC, so the descriptor would reach the child unless the launcher closes
    // it; it is at least 3, so it is not a standard stream.
    const int nOpenFd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(nOpenFd, 3);
    const std::string strFd = std::to_string(nOpenFd);
    // The script reports its SigBlk and SigIgn lines in the order they appear in /proc status,
    // then whether that descriptor number is open.
    m_dir.Write("cwd/inherited",
                "#!/bin/sh\n"
                "{\n"
                "  while read -r key value; do\n"
                "    case $key in SigBlk:|SigIgn:) printf '%s %s\\n' \"$key\" \"$value\";; esac\n"
                "  done < /proc/$$/status\n"
                "  if [ -e /proc/$$/fd/" +
                    strFd +
                    " ]; then echo fd open; else echo fd closed; fi\n"
                    "} > '" +
                    Fifo() + "'\n");
    ASSERT_EQ(::chmod((m_dir / "cwd/inherited").c_str(), 0755), 0);

    // SIGPIPE is ignored and SIGINT and SIGTERM are blocked in this thread, only for the launch.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldPipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    sigset_t blocked;
    sigset_t oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);

    // Only the result is kept here; the signal state and the descriptor are restored before any
    // assertion can end the test.
    const bool bStarted = ShellExecute("inherited", "", "");

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::close(nOpenFd);
    ASSERT_TRUE(bStarted);
    const std::optional<Args> report = ReadReport();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string& strLine = (*report)[i];
        SCOPED_TRACE(strLine);
        // The value after the key is a hex mask in which bit n-1 stands for signal n: SIGINT (2)
        // is 0x2 and SIGTERM (15) is 0x4000.
        const unsigned long long nMask =
            std::stoull(strLine.substr(strLine.find(' ') + 1), nullptr, 16);
        for (const int nSignal : {SIGPIPE, SIGINT, SIGTERM}) {
            EXPECT_EQ(nMask & (1ull << (nSignal - 1)), 0u) << "signal " << nSignal;
        }
    }
    EXPECT_EQ((*report)[2], "fd closed");
}

}  // namespace
