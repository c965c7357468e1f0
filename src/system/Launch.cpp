#include "system/Launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "system/Files.h"
#include "system/UniqueFd.h"

extern char** environ;

namespace {

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char ca = a[i];
        char cb = b[i];
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

bool IsRegularFile(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0;
}

// The first PATH entry holding a regular file of that name (executable, when asked), or empty.
// An empty entry stands for the current directory, as the shell reads it.
std::string FindOnPath(std::string_view name, bool bExecutable) {
    const char* szPath = std::getenv("PATH");
    if (szPath == nullptr) {
        return {};
    }
    std::string_view rest = szPath;
    for (;;) {
        const size_t nColon = rest.find(':');
        const std::string_view dir = rest.substr(0, nColon);
        std::string strCandidate = dir.empty() ? std::string(".") : std::string(dir);
        strCandidate += '/';
        strCandidate += name;
        if (IsRegularFile(strCandidate) &&
            (!bExecutable || ::access(strCandidate.c_str(), X_OK) == 0)) {
            return strCandidate;
        }
        if (nColon == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(nColon + 1);
    }
}

// Where a file named for ShellExecute is: a name with '/' as given, a bare name in the current
// directory first, then on PATH. Empty when there is no such file.
std::string ResolveFile(const std::string& strFile) {
    if (strFile.empty()) {
        return {};
    }
    if (strFile.find('/') != std::string::npos) {
        return Exists(strFile) ? strFile : std::string();
    }
    if (IsRegularFile(strFile)) {
        return "./" + strFile;
    }
    return FindOnPath(strFile, false);
}

void ResetChildSignals() {
    // The updater ignores SIGPIPE and SIGXFSZ and blocks SIGINT and SIGTERM for its signal
    // thread; a started program must not inherit either. An ignored SIGCHLD would break the
    // program's own waits.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGCHLD}) {
        ::sigaction(nSignal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void ReportAndExit(int nWriteFd, int nErrno) {
    ssize_t n;
    do {
        n = ::write(nWriteFd, &nErrno, sizeof nErrno);
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// Starts strExecPath with the arguments (argv[0] included), detached: a short-lived middle
// child leaves a grandchild in a session of its own and exits, and we reap the middle child, so
// no zombie is left and nobody waits for the program. The grandchild reports a failed exec
// through a close-on-exec pipe; a pipe that closes without a word means the exec happened. The
// program gets stdin from /dev/null, the caller's stdout, stderr, environment and directory,
// default signal handling and no other descriptor.
//
// The process is multithreaded: everything is allocated before fork(), and the children call
// only async-signal-safe functions (_Fork rather than fork, which would run atfork handlers).
bool Spawn(const std::string& strExecPath, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& strArg : args) {
        argv.push_back(const_cast<char*>(strArg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp) {
        envp.push_back(*pp);
    }
    envp.push_back(nullptr);
    const char* szExec = strExecPath.c_str();

    CUniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    CUniqueFd readEnd(fds[0]);
    CUniqueFd writeEnd(fds[1]);

    const pid_t middle = ::fork();
    if (middle < 0) {
        return false;
    }
    if (middle == 0) {
        ::setsid();
        const pid_t grandchild = ::_Fork();
        if (grandchild < 0) {
            ReportAndExit(writeEnd.Get(), errno);
        }
        if (grandchild > 0) {
            ::_exit(0);
        }
        ResetChildSignals();
        if (devNull.IsValid()) {
            if (devNull.Get() == STDIN_FILENO) {
                ::fcntl(STDIN_FILENO, F_SETFD, 0);
            } else {
                ::dup2(devNull.Get(), STDIN_FILENO);
            }
        }
        // Like a Windows start without inherited handles: only stdin, stdout and stderr pass
        // to the program; every other descriptor (the error pipe too) closes on exec.
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(szExec, argv.data(), envp.data());
        ReportAndExit(writeEnd.Get(), errno);
    }

    writeEnd.Reset();
    int nStatus = 0;
    pid_t waited;
    do {
        waited = ::waitpid(middle, &nStatus, 0);
    } while (waited < 0 && errno == EINTR);
    // With SIGCHLD ignored the kernel reaps the middle child itself (ECHILD); the pipe still
    // tells what happened.
    const bool bMiddleOk = waited == middle ? WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0
                                            : waited < 0 && errno == ECHILD;

    int nChildErrno = 0;
    ssize_t n;
    do {
        n = ::read(readEnd.Get(), &nChildErrno, sizeof nChildErrno);
    } while (n < 0 && errno == EINTR);
    return bMiddleOk && n == 0;
}

// Runs a resolved program: a native one directly, a Windows one through wine.
bool StartProgram(const std::string& strPath, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (IsNativeExecutable(strPath)) {
        argv.push_back(strPath);
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(strPath, argv);
    }
    if (IsPeFile(strPath)) {
        const std::string strWine = FindOnPath("wine", true);
        if (strWine.empty()) {
            return false;
        }
        argv.push_back(strWine);
        argv.push_back(strPath);
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(strWine, argv);
    }
    return false;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
    // Quote state: a quote that closes a quoted part leaves "just closed" for one character, so
    // that a quote right after it ("" inside quotes) is a literal quote and quoting ends.
    enum class EQuote { Outside, Inside, JustClosed };
    EQuote quote = EQuote::Outside;
    std::vector<std::string> args;
    std::string strArg;
    bool bInArg = false;

    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (quote == EQuote::JustClosed && c != '"') {
            quote = EQuote::Outside;
        }
        if ((c == ' ' || c == '\t') && quote == EQuote::Outside) {
            if (bInArg) {
                args.push_back(std::move(strArg));
                strArg.clear();
                bInArg = false;
            }
            ++i;
            continue;
        }
        bInArg = true;
        if (c == '\\') {
            const size_t nEnd = text.find_first_not_of('\\', i);
            const size_t nCount = (nEnd == std::string_view::npos ? text.size() : nEnd) - i;
            if (nEnd == std::string_view::npos || text[nEnd] != '"') {
                // Backslashes not followed by a quote are literal.
                strArg.append(nCount, '\\');
                i += nCount;
                continue;
            }
            strArg.append(nCount / 2, '\\');
            i = nEnd;
            if (nCount % 2 == 1) {
                // An escaped quote is a literal one and leaves the quote state as it is.
                strArg += '"';
                ++i;
                continue;
            }
            c = '"';
        }
        if (c == '"') {
            switch (quote) {
                case EQuote::Outside:
                    quote = EQuote::Inside;
                    break;
                case EQuote::Inside:
                    quote = EQuote::JustClosed;
                    break;
                case EQuote::JustClosed:
                    strArg += '"';
                    quote = EQuote::Outside;
                    break;
            }
            ++i;
            continue;
        }
        strArg += c;
        ++i;
    }
    if (bInArg) {
        args.push_back(std::move(strArg));
    }
    return args;
}

std::string WinePathOf(const std::string& strPath) {
    std::string strWine = "Z:" + strPath;
    std::replace(strWine.begin(), strWine.end(), '/', '\\');
    return strWine;
}

bool ShellExecute(const std::string& strFile, const std::string& strParameters,
                  const std::string& strVerb) {
    // Only the default action is known here; other verbs (print, runas, ...) are refused.
    if (!strVerb.empty() && !EqualsNoCaseAscii(strVerb, "open")) {
        return false;
    }
    const std::vector<std::string> args = SplitCommandLine(strParameters);
    if (EqualsNoCaseAscii(strFile, "regsvr32") || EqualsNoCaseAscii(strFile, "regsvr32.exe")) {
        const std::string strWine = FindOnPath("wine", true);
        if (strWine.empty()) {
            return false;
        }
        // Wine's regsvr32 reads a leading "/" as a switch: an absolute path of ours goes in as
        // the same file on Wine's Z: drive, which maps the root of the file system.
        std::vector<std::string> argv{strWine, "regsvr32"};
        for (const std::string& strArg : args) {
            argv.push_back(strArg.size() > 1 && strArg[0] == '/' &&
                                   strArg.find('/', 1) != std::string::npos
                               ? WinePathOf(strArg)
                               : strArg);
        }
        return Spawn(strWine, argv);
    }
    const std::string strPath = ResolveFile(strFile);
    if (strPath.empty()) {
        return false;
    }
    if (IsNativeExecutable(strPath) || IsPeFile(strPath)) {
        return StartProgram(strPath, args);
    }
    // A document: its parameters have no meaning, the desktop's default application opens it.
    const std::string strOpener = FindOnPath("xdg-open", true);
    if (strOpener.empty()) {
        return false;
    }
    return Spawn(strOpener, {strOpener, strPath});
}

bool StartProcess(const std::string& strPath) {
    if (strPath.empty() || !IsRegularFile(strPath)) {
        return false;
    }
    return StartProgram(strPath, {});
}
