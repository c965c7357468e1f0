// Helpers of the fault tests: a published release (manifest, list and files on the loopback
// server), the install folder compared file by file, listeners that misbehave below HTTP, the
// update session on the virtual clock, and the real updater in a child process.
//
// Test thread only, except where a class says otherwise.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/PellwickClientApp.h"
#include "driver/FakeServices.h"
#include "driver/PellwickClientDlg.h"
#include "support/ClientRun.h"
#include "support/Digest.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "ui/TestFrontEnd.h"

// ---- The published release ---------------------------------------------------------------

// The text with &, < and > escaped for an XML element.
std::string XmlEscape(std::string_view text);

// One File element of a manifest, and how its file is served.
struct CEntry {
    std::string strName = {};       // FileName text
    std::string strContent = {};    // the published bytes: digest and Length come from them
    std::string strLocalPath = {};  // LocalPath text
    std::optional<std::string> digest = {};              // FileMD5 text instead of the content's
    std::optional<CHttpServer::Response> response = {};  // how its URL answers, if not so
    std::string strUrl = {};                             // its URL instead of the server's
};

// The manifest of the entries, declared UTF-8; entry i without a URL of its own is fetched from
// fnUrl(i).
std::string ManifestXml(const std::vector<CEntry>& entries,
                        const std::function<std::string(std::size_t)>& fnUrl);
// Serves the manifest of the entries at /manifest.xml and each file at /files/<index>.
void ServeRelease(CHttpServer& server, const std::vector<CEntry>& entries);

// ---- Folders, file by file --------------------------------------------------------------

// Every file, directory and symbolic link below a folder: the relative path, then the Summary of
// a file's content, "<dir>" for a directory, "-> target" for a link, "<other>" for anything else.
using CTree = std::map<std::string, std::string>;
CTree TreeOf(const std::string& strRoot);
// A file's content as a tree shows it: short content as it is, longer as its length and digest.
std::string Summary(std::string_view content);
// The tree after the changes: a path with a content gets that content, a path without one is
// gone.
using CChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
CTree Changed(CTree tree, const CChanges& changes);

// Blocks until pred() holds, re-checking whenever something in strDir changes (inotify), at most
// limit; true when it held. Never sleeps: it waits for the file system to report a change.
bool WaitForFolder(const std::string& strDir, const std::function<bool()>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

// Writes a file whole, creating its folders.
void WriteFile(const std::string& strPath, std::string_view content);
// Waits until the server has had a request for strPath, at most limit; true when it has.
bool WaitForRequestTo(const CHttpServer& server, const std::string& strPath,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
// The size of a file (not following a link), or -1.
long long FileSize(const std::string& strPath);

// ---- Listeners that misbehave below HTTP ---------------------------------------------------

// A port on 127.0.0.1 where connections never complete: its accept queue is full (one
// connection that nobody accepts), so the kernel drops every further SYN and the client keeps
// retrying until its connect time-out. Close ends that: the retried SYN is then refused.
//
// Test thread only.
class CBlockedPort {
  public:
    CBlockedPort();
    ~CBlockedPort() { Close(); }
    CBlockedPort(const CBlockedPort&) = delete;
    CBlockedPort& operator=(const CBlockedPort&) = delete;

    std::uint16_t Port() const { return m_nPort; }
    std::string Url(const std::string& strPath) const;
    // Whether a client's connect to this port waits in SYN_SENT right now (/proc/net/tcp).
    bool HasPendingConnect() const;
    void Close();

  private:
    int m_hListen = -1;
    int m_hFiller = -1;
    std::uint16_t m_nPort = 0;
};

// A port on 127.0.0.1 that nothing listens on (a server that is down).
std::uint16_t DeadPort();

// An HTTP server that sends a body without end: the head without a length, then pieces of
// nPiece bytes as fast as the client takes them, until Stop. Counts what it sent.
//
// Any thread may call BytesSent and Stop.
class CEndlessServer {
  public:
    explicit CEndlessServer(std::size_t nPiece = 64 * 1024);
    ~CEndlessServer() { Stop(); }
    CEndlessServer(const CEndlessServer&) = delete;
    CEndlessServer& operator=(const CEndlessServer&) = delete;

    std::string Url(const std::string& strPath) const;
    std::uint64_t BytesSent() const { return m_nSent.load(); }
    // Closes the port and every connection, and joins the server's thread. Idempotent.
    void Stop();

  private:
    void Serve();

    std::size_t m_nPiece;
    int m_hListen = -1;
    int m_hStop = -1;
    std::uint16_t m_nPort = 0;
    std::atomic<std::uint64_t> m_nSent{0};
    std::thread m_thread;
};

// ---- The update session on the virtual clock ------------------------------------------------

// One update through the dialog: real downloads from loopback servers, the window timers on a
// virtual clock, the programs the session starts recorded. Everything it may write lies under
// m_root: install/ (the updater's folder, with windows/ and system32/ as the base directories)
// and tmp/ (TMPDIR); a row that aims outside puts its target under m_root/outside/.
class CSessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string Install(const std::string& strName = {}) const;
    std::string Outside(const std::string& strName = {}) const;

    // Serves a list naming server A (/other.xml, never asked) and then B (/manifest.xml), the
    // manifest of the entries, and each entry's file at /files/<index>.
    void Publish(const std::vector<CEntry>& entries);
    // Serves the list of A and B with B's manifest at strManifestUrl.
    void ServeList(const std::string& strManifestUrl);
    // Runs a session until it ends the process. While fnBusy answers true the virtual clock
    // stands still and the loop waits for the workers; by default while a job runs. A second
    // Run is the updater's next start: a new dialog on a new clock, the folder as the first
    // left it.
    void Run(std::function<bool()> fnBusy = nullptr);
    // A busy test that holds the clock while a job runs, except once the first job is the kind
    // given and has started: from then on the clock runs, so a transfer that never ends meets
    // the deadline.
    std::function<bool()> ClockRunsOnceStarted(int nKind);

    // The status texts logged, without their time stamps.
    std::vector<std::string> Statuses() const;
    bool Logged(const std::string& strText) const;
    std::string LastStatus() const;

    // What was started: the launcher alone, or the four programs and the launcher.
    void ExpectLauncherOnly() const;
    void ExpectFinished() const;
    // The whole of m_root (but tmp/) is what it was before Run with the changes made; tmp/ holds
    // at most nTempFiles files, all the session's own ("Xml...").
    void ExpectTree(const CChanges& changes, std::size_t nTempFiles = 0) const;

    CTempDir m_root;
    CHttpServer m_server;
    CPellwickClientApp m_app;
    CFakeServices m_services;
    std::unique_ptr<CTestFrontEnd> m_pFrontEnd;
    std::unique_ptr<CPellwickClientDlg> m_pDlg;
    CTree m_before;  // m_root when Run began

  private:
    std::optional<std::string> m_oldTmp;
};

// ---- The real updater in a child process ----------------------------------------------------

// How the child is set up besides what every run gets (console mode, the install folder as
// working directory, TMPDIR and WINEPREFIX of the install, no display, no proxy).
struct CRunSetup {
    std::vector<std::string> env = {};                 // "NAME=value", added last
    std::optional<rlim_t> fileSizeLimit = {};          // RLIMIT_FSIZE (SIGXFSZ as by default)
    std::optional<std::pair<uid_t, gid_t>> user = {};  // run as this user
};

// The updater copy of a CClientInstall, started in the folder with the server-list URL and
// "auto". The destructor ends a child still running.
class CUpdaterProcess {
  public:
    CUpdaterProcess(const CClientInstall& install, const std::string& strListUrl,
                    const CRunSetup& setup = {},
                    std::chrono::seconds limit = std::chrono::seconds(60));
    ~CUpdaterProcess();
    CUpdaterProcess(const CUpdaterProcess&) = delete;
    CUpdaterProcess& operator=(const CUpdaterProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the end; the exit code, or -1 when it was killed or did not end by the limit.
    int Wait();
    // Ends it at once (SIGKILL) and waits for it.
    void Kill();
    // What it printed on stderr (one log line per status in console mode).
    std::string Stderr() const;
    // Peak resident memory in KiB (VmHWM) while it runs, or -1.
    long PeakMemoryKb() const;

  private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_nExitCode = -1;
    std::string m_strStderr;
};

// Where CUpdaterProcess points WINEPREFIX: <install temp>/wine.
std::string WinePrefixOf(const CClientInstall& install);
// Hands the install folder and its temporary folder to the user (recursively).
bool GiveTo(const CClientInstall& install, uid_t uid, gid_t gid);
