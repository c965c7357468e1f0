/*
 * Builds the fixtures the fault tests stand on. It turns entries into a manifest and server
 * routes, snapshots a folder into a sorted map of paths and summaries, and applies the expected
 * changes to such a snapshot. It also provides raw loopback sockets that stall or stream without
 * end below HTTP. CSessionTest drives the dialog against those routes and compares the folder
 * before and after each Run, while CUpdaterProcess forks the real updater with a filtered
 * environment and its stderr sent to a file, then reaps it in Wait. The waiting helpers block on
 * events such as inotify, request counts or poll, bounded by a deadline, instead of sleeping.
 */
#include "faults/FaultSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// The parent's environment, walked by CUpdaterProcess to build the child's.
extern char** environ;

namespace fs = std::filesystem;

// ---- The published release ---------------------------------------------------------------

std::string XmlEscape(std::string_view text) {
    // Escapes character by character, so "a<b&c" becomes "a&lt;b&amp;c".
    std::string strOut;
    for (char c : text) {
        switch (c) {
            case '&':
                strOut += "&amp;";
                break;
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            default:
                strOut += c;
        }
    }
    return strOut;
}

std::string ManifestXml(const std::vector<CEntry>& entries,
                        const std::function<std::string(std::size_t)>& fnUrl) {
    // Every line ends in CR LF, and each entry becomes one File line.
    std::string strXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlRoot><Product>\r\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CEntry& e = entries[i];
        // value_or evaluates UpperMd5 even when a digest is given, but only the given text is
        // written. Length always comes from the content, so an entry with a wrong digest still
        // reports the true size. A non-empty strUrl wins over fnUrl(i).
        strXml += "<File><FileName>" + XmlEscape(e.strName) + "</FileName><FileMD5>" +
                  XmlEscape(e.digest.value_or(UpperMd5(e.strContent))) + "</FileMD5><Length>" +
                  std::to_string(e.strContent.size()) + "</Length><LocalPath>" +
                  XmlEscape(e.strLocalPath) + "</LocalPath><URL>" +
                  XmlEscape(e.strUrl.empty() ? fnUrl(i) : e.strUrl) + "</URL></File>\r\n";
    }
    strXml += "</Product></xmlRoot>\r\n";
    return strXml;
}

void ServeRelease(CHttpServer& server, const std::vector<CEntry>& entries) {
    // The manifest is built once, here, with every URL fixed to this server's address; the lambda
    // is only used during ManifestXml.
    server.SetRoute("/manifest.xml",
                    CHttpServer::Response::Ok(ManifestXml(entries, [&server](std::size_t i) {
                        return server.Url("/files/" + std::to_string(i));
                    })));
    // Routes by index, so /files/i matches the URL fnUrl gave entry i. An entry's response
    // override replaces the plain 200 with its content.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        server.SetRoute(
            "/files/" + std::to_string(i),
            entries[i].response.value_or(CHttpServer::Response::Ok(entries[i].strContent)));
    }
}

// ---- Folders, file by file --------------------------------------------------------------

std::string Summary(std::string_view content) {
    // Content of up to 64 bytes is kept verbatim; 65 bytes become "<65 bytes, MD5 ...>". Large
    // files still compare exactly by digest.
    if (content.size() <= 64) {
        return std::string(content);
    }
    return "<" + std::to_string(content.size()) + " bytes, MD5 " + UpperMd5(content) + ">";
}

CTree TreeOf(const std::string& strRoot) {
    CTree tree;
    std::error_code ec;
    // Errors end the walk instead of throwing: a missing root gives an empty tree, and an error
    // partway gives what was collected so far.
    for (auto it = fs::recursive_directory_iterator(strRoot, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        // Keys are relative to the root, so <root>/install/a.txt gives "install/a.txt". The map
        // keeps them sorted, so two trees compare with ==.
        const std::string strName = path.lexically_relative(strRoot).string();
        // symlink_status records a link as a link rather than following it, and the iterator does
        // not descend into linked directories by default.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) {
            tree[strName] = "-> " + fs::read_symlink(path, ec).string();
        } else if (fs::is_directory(st)) {
            tree[strName] = "<dir>";
        } else if (fs::is_regular_file(st)) {
            tree[strName] = Summary(ReadWholeFile(path.string()));
        } else {
            tree[strName] = "<other>";
        }
    }
    return tree;
}

// Takes the tree by value, so the caller's snapshot stays intact. Changes apply in order, so a
// later pair for the same path wins, and erasing an absent path does nothing.
CTree Changed(CTree tree, const CChanges& changes) {
    for (const auto& [strName, value] : changes) {
        if (value) {
            tree[strName] = Summary(*value);
        } else {
            tree.erase(strName);
        }
    }
    return tree;
}

bool WaitForFolder(const std::string& strDir, const std::function<bool()>& pred,
                   std::chrono::milliseconds limit) {
    // Without inotify this falls back to a single check of pred and does not wait.
    const int hNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (hNotify < 0) {
        return pred();
    }
    // Watches strDir itself, not its subdirectories. It is added before the first pred check, so a
    // change between that check and poll still wakes the loop.
    inotify_add_watch(hNotify, strDir.c_str(),
                      IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                          IN_CLOSE_WRITE | IN_ATTRIB);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool bHeld = pred();
    while (!bHeld) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd pfd{hNotify, POLLIN, 0};
        // After an event, the non-blocking descriptor is read until empty so the next poll blocks
        // again. pred is re-checked after events and after time-outs; the next round's deadline
        // test ends the loop.
        if (poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
            char buffer[4096];
            while (read(hNotify, buffer, sizeof buffer) > 0) {
            }
        }
        bHeld = pred();
    }
    close(hNotify);
    return bHeld;
}

void WriteFile(const std::string& strPath, std::string_view content) {
    // Parent folders are made first; an existing file is truncated.
    fs::create_directories(fs::path(strPath).parent_path());
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool WaitForRequestTo(const CHttpServer& server, const std::string& strPath,
                      std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round waits for one more request than the server has seen in total, then checks again
    // whether any was for strPath. False on the deadline or when WaitForRequests gives up.
    while (server.RequestsFor(strPath).empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !server.WaitForRequests(server.Requests().size() + 1, left)) {
            return false;
        }
    }
    return true;
}

long long FileSize(const std::string& strPath) {
    struct stat st {};
    // lstat gives a link's own size; the result is -1 when the path is missing or stat fails.
    return lstat(strPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---- Listeners that misbehave below HTTP ---------------------------------------------------

namespace {

// Fields are in network byte order; port 0 lets the kernel choose at bind.
sockaddr_in Loopback(std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A socket listening on a free loopback port with the backlog given; -1 on failure.
int ListenOnLoopback(int nBacklog, std::uint16_t& nPort) {
    const int hSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t nLength = sizeof addr;
    if (hSocket < 0 || bind(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(hSocket, nBacklog) != 0 ||
        getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0) {
        if (hSocket >= 0) {
            close(hSocket);
        }
        return -1;
    }
    // getsockname read back the port the kernel chose for port 0.
    nPort = ntohs(addr.sin_port);
    return hSocket;
}

}  // namespace

CBlockedPort::CBlockedPort() {
    // A backlog of 0 takes exactly one connection into the accept queue; nobody accepts it.
    m_hListen = ListenOnLoopback(0, m_nPort);
    if (m_hListen < 0) {
        return;
    }
    // The filler connects to the listener and is never accepted, so it holds the one queue slot.
    // When the listener failed, the port stays 0 and no filler is made.
    m_hFiller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(m_nPort);
    if (m_hFiller < 0 ||
        connect(m_hFiller, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot fill the accept queue: " << std::strerror(errno);
    }
}

std::string CBlockedPort::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

bool CBlockedPort::HasPendingConnect() const {
    // Lines of /proc/net/tcp: "sl local rem st ..."; SYN_SENT is state 02, addresses are hex.
    char szRemote[32];
    std::snprintf(szRemote, sizeof szRemote, "0100007F:%04X", m_nPort);
    std::ifstream in("/proc/net/tcp");
    std::string strLine;
    // Skips the column header line.
    std::getline(in, strLine);
    while (std::getline(in, strLine)) {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strRemote, strState;
        fields >> strSlot >> strLocal >> strRemote >> strState;
        // Matches on the remote end, so any socket of any process connecting to this port counts.
        if (strRemote == szRemote && strState == "02") {
            return true;
        }
    }
    return false;
}

// The filler closes before the listener. Setting each to -1 makes the destructor's Close after an
// explicit one do nothing.
void CBlockedPort::Close() {
    if (m_hFiller >= 0) {
        close(m_hFiller);
        m_hFiller = -1;
    }
    if (m_hListen >= 0) {
        close(m_hListen);
        m_hListen = -1;
    }
}

// Binds to obtain a free port, then closes the socket, so a connect there is refused. Returns 0
// when no socket could be made.
std::uint16_t DeadPort() {
    std::uint16_t nPort = 0;
    const int hSocket = ListenOnLoopback(1, nPort);
    if (hSocket >= 0) {
        close(hSocket);
    }
    return nPort;
}

// The thread starts only when both descriptors exist; otherwise Stop has nothing to join.
CEndlessServer::CEndlessServer(std::size_t nPiece) : m_nPiece(nPiece) {
    m_hStop = eventfd(0, EFD_CLOEXEC);
    m_hListen = ListenOnLoopback(8, m_nPort);
    if (m_hStop >= 0 && m_hListen >= 0) {
        m_thread = std::thread(&CEndlessServer::Serve, this);
    }
}

std::string CEndlessServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

void CEndlessServer::Stop() {
    if (m_hStop >= 0) {
        // Writing 1 makes the eventfd readable, and every poll in Serve watches it, so the thread
        // leaves any wait. Join comes before the descriptors close, so Serve never polls a closed
        // one.
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = write(m_hStop, &nOne, sizeof nOne);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_hListen >= 0) {
        close(m_hListen);
        m_hListen = -1;
    }
    if (m_hStop >= 0) {
        close(m_hStop);
        m_hStop = -1;
    }
}

void CEndlessServer::Serve() {
    // One connection at a time: read its request head, then send until stopped or refused.
    for (;;) {
        pollfd accepting[2] = {{m_hListen, POLLIN, 0}, {m_hStop, POLLIN, 0}};
        if (poll(accepting, 2, -1) < 0 && errno == EINTR) {
            continue;
        }
        // Stop is checked before accept, so it wins over a client that is waiting at the same
        // time.
        if (accepting[1].revents != 0) {
            return;
        }
        const int hSocket = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (hSocket < 0) {
            continue;
        }
        std::string strHead;
        char buffer[4096];
        // Reads up to the blank line that ends the request head and ignores the request. End of
        // stream or an error stops the reading, and the reply is sent anyway.
        while (strHead.find("\r\n\r\n") == std::string::npos) {
            pollfd fds[2] = {{hSocket, POLLIN, 0}, {m_hStop, POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents != 0) {
                close(hSocket);
                return;
            }
            const ssize_t n = recv(hSocket, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            strHead.append(buffer, static_cast<std::size_t>(n));
        }
        // No Content-Length and Connection: close, so the body ends only when the socket closes
        // and the client cannot know its size.
        const std::string strReply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: "
            "close\r\n\r\n";
        send(hSocket, strReply.data(), strReply.size(), MSG_NOSIGNAL);
        const std::string strPiece(m_nPiece, 'z');
        bool bOpen = true;
        while (bOpen) {
            pollfd fds[2] = {{hSocket, POLLOUT, 0}, {m_hStop, POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents != 0) {
                close(hSocket);
                return;
            }
            // MSG_DONTWAIT makes a full buffer give EAGAIN instead of blocking where Stop could
            // not be seen. MSG_NOSIGNAL turns a closed client into EPIPE instead of SIGPIPE. Only
            // the bytes actually taken are counted.
            const ssize_t n =
                send(hSocket, strPiece.data(), strPiece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_nSent += static_cast<std::uint64_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                bOpen = false;
            }
        }
        close(hSocket);
    }
}

// ---- The update session on the virtual clock ------------------------------------------------

void CSessionTest::SetUp() {
    // TMPDIR is saved before it is replaced, so TearDown can restore or unset it. Pointing it into
    // m_root keeps the session's temporary files inside the tree that ExpectTree checks.
    fs::create_directories(m_root / "install");
    fs::create_directories(m_root / "tmp");
    if (const char* szTmp = std::getenv("TMPDIR")) {
        m_oldTmp = szTmp;
    }
    setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
    m_app.m_strServerListURL = m_server.Url("/list.txt");
    m_services.m_strModulePath = Install("PellwickClient.exe");
}

void CSessionTest::TearDown() {
    // A stalled transfer ends when its server stops; only then can its job be waited for.
    m_server.Stop();
    m_pDlg.reset();
    if (m_oldTmp) {
        setenv("TMPDIR", m_oldTmp->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

std::string CSessionTest::Install(const std::string& strName) const {
    // An empty name gives the folder itself; Install("windows") gives <root>/install/windows.
    return strName.empty() ? m_root / "install" : m_root / ("install/" + strName);
}

std::string CSessionTest::Outside(const std::string& strName) const {
    return strName.empty() ? m_root / "outside" : m_root / ("outside/" + strName);
}

void CSessionTest::ServeList(const std::string& strManifestUrl) {
    // Two CR LF lines, "A|url" and "B|url". Publish routes nothing at /other.xml.
    m_server.SetRoute("/list.txt", CHttpServer::Response::Ok("A|" + m_server.Url("/other.xml") +
                                                             "\r\nB|" + strManifestUrl + "\r\n"));
}

void CSessionTest::Publish(const std::vector<CEntry>& entries) {
    ServeList(m_server.Url("/manifest.xml"));
    ServeRelease(m_server, entries);
}

void CSessionTest::Run(std::function<bool()> fnBusy) {
    // Clears the previous dialog and the recorded starts, so a second Run sees only its own. The
    // snapshot is taken before the dialog is made, so anything its constructor writes counts as a
    // change.
    m_pDlg.reset();
    m_services.m_started.clear();
    m_services.m_killed.clear();
    m_services.m_bExited = false;
    m_services.m_nExitCode = -1;
    m_before = TreeOf(m_root.Path());
    m_pFrontEnd = std::make_unique<CTestFrontEnd>();
    m_pDlg = std::make_unique<CPellwickClientDlg>(m_app, m_services, Install(), Install("windows"),
                                                  Install("system32"));
    // The services need the window before RunModal starts the session.
    m_services.m_pWnd = m_pDlg.get();
    m_pFrontEnd->m_fnBusy = fnBusy ? std::move(fnBusy) : [this] { return m_pDlg->m_nRunning > 0; };
    m_pDlg->RunModal(*m_pFrontEnd);
    // ASSERT returns from Run on a time-out, so the exit checks below are skipped.
    ASSERT_FALSE(m_pFrontEnd->m_bTimedOut) << "the session neither ended nor moved on";
    EXPECT_TRUE(m_services.m_bExited);
    EXPECT_EQ(m_services.m_nExitCode, 0);
}

std::function<bool()> CSessionTest::ClockRunsOnceStarted(int nKind) {
    // False, so the clock runs, when no job runs. True while jobs run, unless the first job is of
    // kind nKind with a start count above zero. With jobs running but none queued it stays true.
    return [this, nKind] {
        if (m_pDlg->m_nRunning == 0) {
            return false;
        }
        const CInetFile* pJob = m_pDlg->m_jobs.GetFirst();
        return !(pJob && pJob->m_nKind == nKind && pJob->m_nStartCount > 0);
    };
}

std::vector<std::string> CSessionTest::Statuses() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_pDlg->m_listLog.GetCount(); ++i) {
        std::string strLine;
        m_pDlg->m_listLog.GetText(i, strLine);
        // Each line starts with the 9 characters "hh:mm:ss ", which are dropped.
        texts.push_back(strLine.substr(9));  // "hh:mm:ss "
    }
    return texts;
}

bool CSessionTest::Logged(const std::string& strText) const {
    const auto texts = Statuses();
    return std::find(texts.begin(), texts.end(), strText) != texts.end();
}

std::string CSessionTest::LastStatus() const {
    const auto texts = Statuses();
    // Empty when nothing was logged.
    return texts.empty() ? std::string() : texts.back();
}

void CSessionTest::ExpectLauncherOnly() const {
    // Vector equality compares position by position, so order counts.
    EXPECT_EQ(m_services.m_started, std::vector<std::string>{"Tolvane.exe|auto|"});
}

void CSessionTest::ExpectFinished() const {
    EXPECT_EQ(m_services.m_started,
              (std::vector<std::string>{"qarv1.exe||open", "mesk1.exe||open", "tilo1.exe||open",
                                        "brun1.exe||open", "Tolvane.exe|auto|"}));
    EXPECT_EQ(LastStatus(), "更新完毕");
}

void CSessionTest::ExpectTree(const CChanges& changes, std::size_t nTempFiles) const {
    CTree after = TreeOf(m_root.Path());
    std::size_t nTemp = 0;
    // Entries under tmp/ are counted and removed before comparing, because their names vary. Any
    // that does not start with tmp/Xml fails. The key "tmp" for the folder itself stays and must
    // match the snapshot.
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.starts_with("tmp/")) {
            EXPECT_TRUE(it->first.starts_with("tmp/Xml")) << it->first;
            ++nTemp;
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_LE(nTemp, nTempFiles) << "temporary files left";
    EXPECT_EQ(after, Changed(m_before, changes));
}

// ---- The real updater in a child process ----------------------------------------------------

std::string WinePrefixOf(const CClientInstall& install) {
    return install.TempDir() + "/wine";
}

CUpdaterProcess::CUpdaterProcess(const CClientInstall& install, const std::string& strListUrl,
                                 const CRunSetup& setup, std::chrono::seconds limit) {
    // The stderr file lies in the install's temporary folder.
    m_strStderr = install.TempDir() + "/stderr.txt";
    // Everything the child needs is made here: between fork and exec only plain system calls.
    std::vector<std::string> argv{install.Path("PellwickClient.exe"), strListUrl, "auto"};
    std::vector<std::string> env;
    for (char** p = environ; *p; ++p) {
        const std::string_view var(*p);
        // The name runs up to '='; a variable without '=' is compared whole.
        const std::string_view name = var.substr(0, var.find('='));
        static constexpr std::string_view kDropped[] = {
            "DISPLAY",    "WAYLAND_DISPLAY", "TMPDIR",      "PELLWICK_UI", "WINEPREFIX",
            "http_proxy", "HTTP_PROXY",      "https_proxy", "HTTPS_PROXY", "all_proxy",
            "ALL_PROXY",  "no_proxy",        "NO_PROXY"};
        // Display, temp folder, UI mode, prefix and proxy variables are dropped. The run's own
        // values for some of them are appended below.
        if (std::find(std::begin(kDropped), std::end(kDropped), name) == std::end(kDropped)) {
            env.emplace_back(var);
        }
    }
    // The updater ends with _exit, by design, sometimes before it has joined a worker that has
    // finished: a sanitizer build must not count that as a leaked thread.
    const auto itTsan = std::find_if(env.begin(), env.end(), [](const std::string& strVar) {
        return strVar.starts_with("TSAN_OPTIONS=");
    });
    // Appends to an existing TSAN_OPTIONS so its other settings are kept.
    if (itTsan != env.end()) {
        *itTsan += ":report_thread_leaks=0";
    } else {
        env.push_back("TSAN_OPTIONS=report_thread_leaks=0");
    }
    env.push_back("TMPDIR=" + install.TempDir());
    env.push_back("WINEPREFIX=" + WinePrefixOf(install));
    env.push_back("PELLWICK_UI=console");
    env.insert(env.end(), setup.env.begin(), setup.env.end());
    // The char pointers point into argv and env, which live until the constructor returns; the
    // child execs before then.
    std::vector<char*> argp, envp;
    for (std::string& s : argv) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    for (std::string& s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    const std::string strDir = install.Dir().Path();
    // Opened in the parent. O_CLOEXEC closes this descriptor at exec, but the dup2 copy on fd 2
    // survives, since dup2 does not carry close-on-exec.
    const int hErr = open(m_strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);

    // The child runs only system calls and _exit, with no allocation.
    m_pid = fork();
    if (m_pid == 0) {
        dup2(hErr, 2);
        if (setup.fileSizeLimit) {
            // As a shell's "ulimit -f" would: SIGXFSZ keeps its default action (the end of the
            // process), so the updater has to see to it itself.
            signal(SIGXFSZ, SIG_DFL);
            // Soft and hard limits are equal, so the child cannot raise the soft one.
            const rlimit limitSize{*setup.fileSizeLimit, *setup.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limitSize);
        }
        if (setup.user) {
            // Groups, then gid, then uid: after setuid the process could no longer change its
            // groups or gid. Exit 126 means the switch failed; 127 means chdir or exec failed.
            if (setgroups(0, nullptr) != 0 || setgid(setup.user->second) != 0 ||
                setuid(setup.user->first) != 0) {
                _exit(126);
            }
        }
        if (chdir(strDir.c_str()) != 0) {
            _exit(127);
        }
        // The timer survives execve. SIGALRM's default action ends the child, and Wait then
        // reports -1.
        alarm(static_cast<unsigned>(limit.count()));  // a hung updater is ended
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // Only the child needs the stderr descriptor.
    if (hErr >= 0) {
        close(hErr);
    }
}

CUpdaterProcess::~CUpdaterProcess() {
    // A child never reaped is killed and waited for, so no zombie remains.
    if (m_pid > 0 && !m_bReaped) {
        Kill();
    }
}

int CUpdaterProcess::Wait() {
    if (m_pid <= 0 || m_bReaped) {
        return m_nExitCode;
    }
    int nStatus = 0;
    // Retries only when a signal interrupted waitpid.
    while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    m_bReaped = true;
    // A death by signal (SIGKILL, SIGALRM, SIGXFSZ) gives -1.
    m_nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return m_nExitCode;
}

void CUpdaterProcess::Kill() {
    if (m_pid > 0 && !m_bReaped) {
        // Reaps right after the kill, so the pid is not left behind.
        kill(m_pid, SIGKILL);
        Wait();
    }
}

std::string CUpdaterProcess::Stderr() const {
    return ReadWholeFile(m_strStderr);
}

long CUpdaterProcess::PeakMemoryKb() const {
    // Works only before Wait reaps the child; after that /proc/<pid> is gone and -1 is returned.
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.starts_with("VmHWM:")) {
            // strtol skips the spaces after "VmHWM:"; the value is in kB.
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

bool GiveTo(const CClientInstall& install, uid_t uid, gid_t gid) {
    bool bOk = true;
    // Both roots and everything below them. lchown changes a link itself, not its target.
    for (const std::string& strRoot : {install.Dir().Path(), install.TempDir()}) {
        // The call comes before && bOk, so every path is still tried after a failure, and any
        // failure makes the result false.
        bOk = lchown(strRoot.c_str(), uid, gid) == 0 && bOk;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(strRoot, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            bOk = lchown(it->path().c_str(), uid, gid) == 0 && bOk;
        }
    }
    return bOk;
}
