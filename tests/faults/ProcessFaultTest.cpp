// Faults that need the real updater in a process of its own: a proxy that is dead, a disk that
// fills up, a folder it may not write, a crash at each step of installing, a body without end,
// and documents far larger than any release. The install folder is compared file by file; the
// launcher must start every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "faults/FaultSupport.h"
#include "system/CodePage.h"
#include "system/UniqueFd.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kDistributionPort = 8079;  // the build's default server-list host
const std::vector<std::string> kFinishedStarts = {"Tolvane.exe auto", "brun1.exe", "mesk1.exe",
                                                  "qarv1.exe", "tilo1.exe"};

class ProcessFault : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.IsListening()) << "port " << kDistributionPort << " is taken";
    }

    // Publishes the entries: the list at /ovrel/Serverlist.txt names the manifest, each file is
    // served at /files/<index>.
    void Publish(const std::vector<CEntry>& entries) {
        ServeList("主服务器|" + m_server.Url("/manifest.xml") + "\r\n");
        ServeRelease(m_server, entries);
    }
    // Serves the server list, written in the ANSI code page as operators write it.
    void ServeList(const std::string& strUtf8) {
        std::string strAnsi;
        ASSERT_TRUE(Utf8ToAnsi(strUtf8, strAnsi));
        m_server.SetRoute("/ovrel/Serverlist.txt", CHttpServer::Response::Ok(strAnsi));
    }
    std::string ListUrl() const { return m_server.Url("/ovrel/Serverlist.txt"); }

    // The install folder and the temporary folder, except what the test harness keeps there.
    CTree Folders() const {
        CTree tree;
        for (const auto& [strName, strValue] : TreeOf(m_install.Dir().Path())) {
            tree["install/" + strName] = strValue;
        }
        for (const auto& [strName, strValue] : TreeOf(m_install.TempDir())) {
            if (strName != "starts.fifo" && strName != "stderr.txt") {
                tree["tmp/" + strName] = strValue;
            }
        }
        return tree;
    }
    // The folders are as before with the changes; the temporary folder holds only the
    // session's own files, at most nTempFiles of them.
    void ExpectFolders(const CTree& before, const CChanges& changes,
                       std::size_t nTempFiles = 0) const {
        CTree after = Folders();
        std::size_t nTemp = 0;
        for (auto it = after.begin(); it != after.end();) {
            if (it->first.starts_with("tmp/Xml") && !before.contains(it->first)) {
                ++nTemp;
                it = after.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_LE(nTemp, nTempFiles) << "temporary files left";
        EXPECT_EQ(after, Changed(before, changes));
    }

    std::vector<std::string> Starts(std::size_t nCount) {
        std::vector<std::string> starts = m_install.WaitForStarts(nCount);
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    CHttpServer m_server{kDistributionPort};
    CClientInstall m_install;
};

// ---- A dead proxy -------------------------------------------------------------------------

TEST_F(ProcessFault, ADeadProxyStopsTheProbeAndTheLauncherStarts) {
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    const CTree before = Folders();
    const std::string strProxy = "http_proxy=http://127.0.0.1:" + std::to_string(DeadPort());
    CUpdaterProcess updater(m_install, ListUrl(), {.env = {strProxy}});
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_NE(updater.Stderr().find("更新错误: 请检查网络是否正常连接！"), std::string::npos)
        << updater.Stderr();
    EXPECT_EQ(Starts(1), std::vector<std::string>{"Tolvane.exe auto"});
    EXPECT_TRUE(m_server.Requests().empty());
    ExpectFolders(before, {});
}

// ---- A disk that fills up ------------------------------------------------------------------

TEST_F(ProcessFault, ADiskThatFillsUpUnderAFileLeavesTheOldFile) {
    // Files may grow to 16 KiB: the list and the manifest fit, a.dat does not.
    constexpr rlim_t kLimit = 16 * 1024;
    const std::string strNew(64 * 1024, 'n');
    m_install.Dir().Write("a.dat", "old a");
    // The launcher notes which signals it was started ignoring.
    const std::string strIgnored = m_install.TempDir() + "/ignored";
    m_install.Dir().Write("Tolvane.exe", "#!/bin/sh\ngrep SigIgn /proc/$$/status > '" + strIgnored +
                                             "'\necho \"Tolvane.exe $*\" > '" +
                                             m_install.TempDir() + "/starts.fifo'\n");
    Publish(
        {{.strName = "a.dat", .strContent = strNew}, {.strName = "b.dat", .strContent = "new b"}});
    const CTree before = Folders();
    CUpdaterProcess updater(m_install, ListUrl(), {.fileSizeLimit = kLimit});
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_NE(updater.Stderr().find("下载文件失败 [a.dat], 错误代码 [7]"), std::string::npos)
        << updater.Stderr();
    EXPECT_EQ(Starts(5), kFinishedStarts);
    // The failed download stays, cut where the disk ran out, for the next attempt to replace.
    ExpectFolders(before, {{"install/a.dat.update", strNew.substr(0, kLimit)},
                           {"install/b.dat", "new b"},
                           {"tmp/ignored", ReadWholeFile(strIgnored)}});
    // What the updater ignores for itself (SIGPIPE, SIGXFSZ) it does not pass on.
    const std::string strMask = ReadWholeFile(strIgnored);
    ASSERT_TRUE(strMask.starts_with("SigIgn:")) << strMask;
    const unsigned long long nMask = std::stoull(strMask.substr(7), nullptr, 16);
    EXPECT_EQ(nMask & ((1ull << (SIGXFSZ - 1)) | (1ull << (SIGPIPE - 1))), 0u) << strMask;
}

TEST_F(ProcessFault, ADiskThatFillsUpUnderTheManifestEndsAtTheDeadline) {
    constexpr rlim_t kLimit = 4 * 1024;
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    // The manifest carries a comment that makes it larger than the disk allows.
    m_server.SetRoute(
        "/manifest.xml",
        CHttpServer::Response::Ok(
            "<?xml version=\"1.0\"?><!--" + std::string(2 * kLimit, ' ') + "-->" +
            ManifestXml({{.strName = "a.dat", .strContent = "new a"}}, [this](std::size_t) {
                return m_server.Url("/files/0");
            }).substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").size())));
    const CTree before = Folders();
    CUpdaterProcess updater(m_install, ListUrl(), {.fileSizeLimit = kLimit});
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_NE(updater.Stderr().find("创建本地文件失败：主服务器"), std::string::npos)
        << updater.Stderr();
    EXPECT_EQ(Starts(1), std::vector<std::string>{"Tolvane.exe auto"});
    EXPECT_TRUE(m_server.RequestsFor("/files/0").empty());
    ExpectFolders(before, {}, 1);
}

// ---- A folder the updater may not write ----------------------------------------------------

TEST_F(ProcessFault, AReadOnlyFolderKeepsItsFilesAndTheOthersAreUpdated) {
    // Root writes anywhere: the updater then runs as nobody, owning the install folder.
    std::optional<std::pair<uid_t, gid_t>> user;
    if (geteuid() == 0) {
        const passwd* pNobody = getpwnam("nobody");
        if (!pNobody) {
            GTEST_SKIP() << "running as root and there is no user \"nobody\" to run as";
        }
        // The folders above the install folder must let any user through.
        for (fs::path dir = fs::path(m_install.Dir().Path()).parent_path();
             dir != dir.parent_path(); dir = dir.parent_path()) {
            if ((fs::status(dir).permissions() & fs::perms::others_exec) == fs::perms::none) {
                GTEST_SKIP() << dir << " does not let the user \"nobody\" through";
            }
        }
        user.emplace(pNobody->pw_uid, pNobody->pw_gid);
        ASSERT_TRUE(GiveTo(m_install, pNobody->pw_uid, pNobody->pw_gid));
    }
    m_install.Dir().Write("ro/x.dat", "old x");
    if (user) {
        ASSERT_EQ(chown(m_install.Path("ro").c_str(), user->first, user->second), 0);
        ASSERT_EQ(chown(m_install.Path("ro/x.dat").c_str(), user->first, user->second), 0);
    }
    ASSERT_EQ(chmod(m_install.Path("ro").c_str(), 0555), 0);
    Publish({{.strName = "x.dat", .strContent = "new x", .strLocalPath = "ro"},
             {.strName = "z.dat", .strContent = "new z", .strLocalPath = "ro/new"},
             {.strName = "y.dat", .strContent = "new y"}});
    const CTree before = Folders();
    CUpdaterProcess updater(m_install, ListUrl(), {.user = user});
    EXPECT_EQ(updater.Wait(), 0);
    for (const char* szName : {"x.dat", "z.dat"}) {
        EXPECT_NE(updater.Stderr().find("下载文件失败 [" + std::string(szName) + "], 错误代码 [7]"),
                  std::string::npos)
            << updater.Stderr();
    }
    EXPECT_EQ(Starts(5), kFinishedStarts);
    chmod(m_install.Path("ro").c_str(), 0755);
    ExpectFolders(before, {{"install/y.dat", "new y"}});
}

// ---- A crash at each step ------------------------------------------------------------------

// The published release of the crash rows: a.dat and b.dat replace older files.
std::string NewA() {
    std::string str;
    for (int i = 0; str.size() < 8000; ++i) {
        str += "a.dat line " + std::to_string(i) + "\n";
    }
    return str;
}

struct CCrashCase {
    const char* szName;
    // Brings the folder into the state the crash leaves: starts the updater against a server
    // that makes it wait at the step and kills it there, or (for steps too short to hit from
    // outside) makes the state directly.
    void (*fnCrash)(CHttpServer& server, CClientInstall& install, const std::string& strListUrl);
    // The state left, against the folder before.
    CChanges (*fnLeft)();
};

void PrintTo(const CCrashCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

// Starts the updater, waits for the condition, kills it.
void KillWhen(CClientInstall& install, const std::string& strListUrl,
              const std::function<bool()>& fnReady, const std::string& strWatched) {
    CUpdaterProcess updater(install, strListUrl);
    const bool bReady = strWatched.empty()
                            ? fnReady()
                            : WaitForFolder(strWatched, fnReady, std::chrono::seconds(30));
    EXPECT_TRUE(bReady) << "the updater never reached the step\n" << updater.Stderr();
    updater.Kill();
}

const CCrashCase kCrashes[] = {
    {"WhileFetchingTheManifest",
     [](CHttpServer& server, CClientInstall& install, const std::string& strListUrl) {
         CHttpServer::Response stall;
         stall.bStall = true;
         server.SetRoute("/manifest.xml", stall);
         KillWhen(install, strListUrl, [&] { return WaitForRequestTo(server, "/manifest.xml"); },
                  {});
     },
     [] { return CChanges{}; }},
    {"WhileWritingAFile",
     [](CHttpServer& server, CClientInstall& install, const std::string& strListUrl) {
         // The first 1000 bytes at once, the rest never.
         CHttpServer::Response drip = CHttpServer::Response::Ok(NewA());
         drip.nDripBytes = 1000;
         drip.dripInterval = std::chrono::minutes(10);
         server.SetRoute("/files/0", drip);
         const std::string strUpdate = install.Path("a.dat.update");
         KillWhen(
             install, strListUrl, [&] { return FileSize(strUpdate) >= 1000; },
             install.Dir().Path());
     },
     [] {
         return CChanges{{"install/a.dat.update", NewA().substr(0, 1000)}};
     }},
    {"BetweenTwoFiles",
     [](CHttpServer& server, CClientInstall& install, const std::string& strListUrl) {
         CHttpServer::Response stall;
         stall.bStall = true;
         server.SetRoute("/files/1", stall);
         KillWhen(install, strListUrl, [&] { return WaitForRequestTo(server, "/files/1"); }, {});
     },
     [] {
         return CChanges{{"install/a.dat", NewA()}};
     }},
    // The steps between the digest check, the deletion and the rename take microseconds: the
    // states they leave are made directly.
    {"AfterTheDigestCheck",
     [](CHttpServer&, CClientInstall& install, const std::string&) {
         install.Dir().Write("a.dat.update", NewA());
     },
     [] {
         return CChanges{{"install/a.dat.update", NewA()}};
     }},
    {"AfterDeletingTheOldFile",
     [](CHttpServer&, CClientInstall& install, const std::string&) {
         fs::remove(install.Path("a.dat"));
         install.Dir().Write("a.dat.update", NewA());
     },
     [] {
         return CChanges{{"install/a.dat", std::nullopt}, {"install/a.dat.update", NewA()}};
     }},
};

class Crash : public ProcessFault, public ::testing::WithParamInterface<CCrashCase> {};

TEST_P(Crash, TheNextRunRepairsTheInstall) {
    m_install.Dir().Write("a.dat", "old a");
    m_install.Dir().Write("b.dat", "old b");
    const std::vector<CEntry> release = {{.strName = "a.dat", .strContent = NewA()},
                                         {.strName = "b.dat", .strContent = "new b"}};
    Publish(release);
    const CTree before = Folders();
    GetParam().fnCrash(m_server, m_install, ListUrl());
    // Killed mid-way: every file is old or new, never a mixture; the temporary folder may keep
    // what the killed process could not remove.
    ExpectFolders(before, GetParam().fnLeft(), 2);
    const CTree crashed = Folders();

    Publish(release);
    CUpdaterProcess updater(m_install, ListUrl());
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_EQ(Starts(5), kFinishedStarts) << updater.Stderr();
    CChanges repaired = {{"install/a.dat", NewA()},
                         {"install/b.dat", "new b"},
                         {"install/a.dat.update", std::nullopt}};
    ExpectFolders(crashed, repaired);
}

INSTANTIATE_TEST_SUITE_P(Steps, Crash, ::testing::ValuesIn(kCrashes),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(ProcessFault, ACrashWhileWritingTheUpdatersNewCopyIsRepairedByTheNextRun) {
    const std::string strOld = ReadWholeFile(m_install.Path("PellwickClient.exe"));
    const std::string strNew = strOld + "new build";
    CHttpServer::Response drip = CHttpServer::Response::Ok(strNew);
    drip.nDripBytes = 64 * 1024;
    drip.dripInterval = std::chrono::minutes(10);
    Publish({{.strName = "PellwickClient.exe", .strContent = strNew, .response = drip}});
    const CTree before = Folders();
    const std::string strCopy = m_install.Path("PellwickClient.exe.update");
    KillWhen(
        m_install, ListUrl(), [&] { return FileSize(strCopy) >= 64 * 1024; },
        m_install.Dir().Path());
    // The running updater's file is never touched before its new copy is whole.
    ExpectFolders(before, {{"install/PellwickClient.exe.update", strNew.substr(0, 64 * 1024)}}, 2);

    Publish({{.strName = "PellwickClient.exe", .strContent = strNew}});
    CUpdaterProcess updater(m_install, ListUrl());
    updater.Wait();  // it hands over to its new copy, which may end it before it has ended
    EXPECT_EQ(Starts(1), std::vector<std::string>{"Tolvane.exe auto"}) << updater.Stderr();
    EXPECT_EQ(ReadWholeFile(m_install.Path("PellwickClient.exe")), strNew);
}

TEST_F(ProcessFault, ANewUpdaterThatCannotRunNeverReplacesTheOneThatRuns) {
    // Neither a program of this system nor of Windows: it cannot be started.
    const std::string strUpdater = ReadWholeFile(m_install.Path("PellwickClient.exe"));
    Publish({{.strName = "PellwickClient.exe", .strContent = "not a program"},
             {.strName = "z.dat", .strContent = "later"}});
    for (int nRun = 0; nRun < 2; ++nRun) {
        SCOPED_TRACE(nRun);
        CUpdaterProcess updater(m_install, ListUrl());
        EXPECT_EQ(updater.Wait(), 0);
        EXPECT_NE(updater.Stderr().find("删除文件失败 [PellwickClient.exe]"), std::string::npos)
            << updater.Stderr();
        EXPECT_EQ(ReadWholeFile(m_install.Path("PellwickClient.exe")), strUpdater);
    }
    EXPECT_EQ(Starts(10).size(), 10u);
    EXPECT_EQ(ReadWholeFile(m_install.Path("z.dat")), "later");
}

// ---- A body without end --------------------------------------------------------------------

TEST_F(ProcessFault, ABodyWithoutEndCostsDiskAsItArrivesAndNoMemory) {
    CEndlessServer endless;
    m_install.Dir().Write("a.dat", "old a");
    Publish({{.strName = "a.dat", .strContent = "new a", .strUrl = endless.Url("/a.dat")}});
    const CTree before = Folders();
    CUpdaterProcess updater(m_install, ListUrl());
    const std::string strUpdate = m_install.Path("a.dat.update");
    // Peak memory once 32 MiB have arrived, and again after 128 MiB more.
    long nPeak[2] = {};
    const long long nMarks[2] = {32ll << 20, 160ll << 20};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitForFolder(
            m_install.Dir().Path(), [&] { return FileSize(strUpdate) >= nMarks[i]; },
            std::chrono::seconds(120)))
            << updater.Stderr();
        nPeak[i] = updater.PeakMemoryKb();
        EXPECT_LE(static_cast<unsigned long long>(FileSize(strUpdate)), endless.BytesSent());
    }
    EXPECT_LT(nPeak[1] - nPeak[0], 16 * 1024) << "KiB more for 128 MiB more of the body";
    // The server gives up: the body ends there, and its digest turns it away.
    endless.Stop();
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_NE(updater.Stderr().find("文件校验失败 [a.dat]"), std::string::npos) << updater.Stderr();
    EXPECT_EQ(Starts(5), kFinishedStarts);
    ExpectFolders(before, {});
}

// ---- Far larger than any release -----------------------------------------------------------

TEST_F(ProcessFault, AManifestOf100000EntriesIsDecidedInOnePass) {
    // 100,000 current files in 100 folders and one file missing. Every entry is read and every
    // file compared inside the manifest's completion handler, which then queues the one download
    // and disarms the deadline: a comparison that took minutes (a quadratic one, say) would show
    // as a run that never ends.
    constexpr int kEntries = 100000;
    std::vector<CEntry> entries;
    entries.reserve(kEntries + 1);
    for (int i = 0; i < kEntries; ++i) {
        const std::string strFolder = "d" + std::to_string(i / 1000);
        const std::string strName = "f" + std::to_string(i) + ".dat";
        entries.push_back({.strName = strName, .strContent = "x", .strLocalPath = strFolder});
        if (i % 1000 == 0) {
            fs::create_directories(m_install.Path(strFolder));
        }
        const CUniqueFd file(open(m_install.Path(strFolder + "/" + strName).c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(write(file.Get(), "x", 1), 1);
    }
    entries.push_back({.strName = "missing.dat", .strContent = "new"});
    Publish(entries);
    CUpdaterProcess updater(m_install, ListUrl());
    EXPECT_EQ(updater.Wait(), 0);
    EXPECT_NE(updater.Stderr().find("需更新文件数: 1, 文件总长度: 0 KB"), std::string::npos)
        << updater.Stderr().substr(0, 2000);
    EXPECT_EQ(Starts(5), kFinishedStarts);
    EXPECT_EQ(ReadWholeFile(m_install.Path("missing.dat")), "new");
    EXPECT_EQ(m_server.RequestsFor("/files/0").size(), 0u);
}

TEST_F(ProcessFault, AServerListOfAMillionLinesIsReadBeforeTheDeadline) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer reading the list takes about as long as the deadline "
                    "allows; the row runs in the normal and AddressSanitizer builds";
#endif
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    std::string strList;
    const std::string strOther = m_server.Url("/other.xml");
    for (int i = 0; i < 999999; ++i) {
        strList += "S" + std::to_string(i) + "|" + strOther + "\r\n";
    }
    strList += "主服务器|" + m_server.Url("/manifest.xml") + "\r\n";
    ServeList(strList);
    CUpdaterProcess updater(m_install, ListUrl());
    EXPECT_EQ(updater.Wait(), 0) << updater.Stderr();
    EXPECT_NE(updater.Stderr().find("获取服务器列表成功,共取得 1000000 个可选服务器"),
              std::string::npos)
        << updater.Stderr();
    EXPECT_EQ(Starts(5), kFinishedStarts);
    EXPECT_EQ(ReadWholeFile(m_install.Path("a.dat")), "new a");
    EXPECT_TRUE(m_server.RequestsFor("/other.xml").empty());
}

}  // namespace
