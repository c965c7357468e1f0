/*
 * Runs the client in a scratch install folder and records which of the fake programs it starts.
 * The constructor copies the real executable, makes a FIFO in a second temp folder, and writes
 * five shell scripts that each write their name and arguments as one line to that FIFO. Run forks,
 * sends stderr to a file, sets the environment and working directory, runs the program and waits
 * for it. WaitForStarts then reads lines from the FIFO until enough starts are in or time runs
 * out, keeping any partial line between calls.
 */
#include "support/ClientRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

// These are the script names written beside the client; each script reports its own start as its
// name, a blank and its arguments.
constexpr const char* kFakePrograms[] = {"Tolvane.exe", "qarv1.exe", "mesk1.exe", "tilo1.exe",
                                         "brun1.exe"};

}  // namespace

CClientInstall::CClientInstall() {
    std::filesystem::copy_file(PELLWICK_CLIENT_EXE, m_dir / "PellwickClient.exe");
    m_strFifo = m_tmp / "starts.fifo";
    // The FIFO must exist before the open below and before any script writes to its path.
    mkfifo(m_strFifo.c_str(), 0600);
    // Read and write ends in one: the FIFO never reports end-of-file between two programs.
    m_hFifo = open(m_strFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    for (const char* szName : kFakePrograms) {
        // The script redirects its echo into the FIFO path, so each start opens the FIFO, writes
        // one line and closes it.
        const std::string strPath = m_dir.Write(
            szName, "#!/bin/sh\necho \"$(basename \"$0\") $*\" > '" + m_strFifo + "'\n");
        // Mode 0755 lets the scripts be run as programs.
        chmod(strPath.c_str(), 0755);
    }
}

CClientInstall::~CClientInstall() {
    if (m_hFifo >= 0) {
        close(m_hFifo);
    }
}

CClientInstall::Result CClientInstall::Run(const std::vector<std::string>& args,
                                           const std::string& strExe,
                                           std::chrono::seconds limit) const {
    // An empty strExe means the copy in the folder.
    const std::string strProgram = strExe.empty() ? m_dir / "PellwickClient.exe" : strExe;
    const std::string strErr = m_tmp / "stderr.txt";
    std::vector<std::string> argv{strProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    // argp points into argv's strings, so argv must outlive execv. Both are built before fork, so
    // the child needs no allocation before exec.
    std::vector<char*> argp;
    for (std::string& s : argv) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    // putenv keeps the pointer it is given rather than copying the text, so the string is made in
    // the parent and stays alive through execv.
    const std::string strTmpEnv = "TMPDIR=" + m_tmp.Path();
    const pid_t pid = fork();
    if (pid == 0) {
        // Inside the child, stderr goes to a file that O_TRUNC empties on each run, so Result
        // holds only this run's output.
        const int hErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(hErr, 2);
        // Exit code 127 marks a failed chdir or exec; the parent sees it as an ordinary exit code.
        if (chdir(m_dir.Path().c_str()) != 0) {
            _exit(127);
        }
        putenv(const_cast<char*>(strTmpEnv.c_str()));
        // This forces console mode and removes both display variables, so no window is opened.
        setenv("PELLWICK_UI", "console", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // SIGALRM's default action ends the process, and a pending alarm survives execv. A run
        // over the limit therefore comes back with nSignal set and nExitCode left at -1.
        alarm(static_cast<unsigned>(limit.count()));  // a hung updater is ended
        execv(argp[0], argp.data());
        _exit(127);
    }
    Result result;
    int nStatus = 0;
    // If fork or waitpid fails, both fields keep their defaults, and stderr is still read.
    if (pid > 0 && waitpid(pid, &nStatus, 0) == pid) {
        if (WIFEXITED(nStatus)) {
            result.nExitCode = WEXITSTATUS(nStatus);
        } else if (WIFSIGNALED(nStatus)) {
            result.nSignal = WTERMSIG(nStatus);
        }
    }
    result.strStderr = ReadWholeFile(strErr);
    return result;
}

std::vector<std::string> CClientInstall::WaitForStarts(std::size_t nCount,
                                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // m_starts keeps growing over all calls, so nCount counts starts since construction, not since
    // this call.
    while (m_starts.size() < nCount) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{m_hFifo, POLLIN, 0};
        // A timeout or poll error only sends the loop back to check the deadline.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(m_hFifo, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        m_strPartial.append(buffer, static_cast<std::size_t>(n));
        // Only complete lines are taken; a tail without a newline stays in m_strPartial for a
        // later read.
        for (std::size_t nEnd; (nEnd = m_strPartial.find('\n')) != std::string::npos;) {
            std::string strLine = m_strPartial.substr(0, nEnd);
            // The script prints a blank after the name even when there are no arguments, so
            // "qarv1.exe " becomes "qarv1.exe".
            while (!strLine.empty() && strLine.back() == ' ') {
                strLine.pop_back();
            }
            m_starts.push_back(strLine);
            m_strPartial.erase(0, nEnd + 1);
        }
    }
    return m_starts;
}
