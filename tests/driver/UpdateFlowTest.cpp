// Whole updates through the dialog on the test loop: real downloads from a loopback server, the
// window timers on a virtual clock, the programs the session starts recorded by fake services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/PellwickClientApp.h"
#include "driver/FakeServices.h"
#include "driver/PellwickClientDlg.h"
#include "support/Digest.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"
#include "ui/TestFrontEnd.h"

namespace {

// One File element of a served manifest; the file itself is served at /files/<FileName>.
struct Entry {
    // strDir is the manifest's LocalPath, backslash-separated; strMd5 overrides the content's
    // digest, and bServe false leaves /files/<name> without a route so its download fails.
    Entry(std::string strName, std::string strBody, std::string strDir = {},
          std::string strMd5 = {}, bool bServe = true)
        : strFileName(std::move(strName)),
          strContent(std::move(strBody)),
          strLocalPath(std::move(strDir)),
          strDigest(std::move(strMd5)),
          bServed(bServe) {}
    std::string strFileName;
    std::string strContent;
    std::string strLocalPath;
    std::string strDigest;  // empty: the content's
    bool bServed = true;
};

// Each test serves a list and manifest on the loopback server, then Run drives a new dialog on the
// test front end until ExitProcess ends the modal run; assertions read the log, the fake services'
// records, and the install and temp folders.
class UpdateFlow : public ::testing::Test {
  public:
    void SetUp() override {
        // Temporary files of the session go where the test can see them.
        m_strOldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        // Overwriting TMPDIR sends the session's temporary files into m_tmp; the old value, saved
        // just above, is restored in TearDown.
        setenv("TMPDIR", m_tmp.Path().c_str(), 1);
        m_app.m_strServerListURL = m_server.Url("/list.txt");
        // With the module path inside the install folder, a manifest entry of that name at the
        // root is the updater itself.
        m_services.m_strModulePath = m_install / "PellwickClient.exe";
    }
    void TearDown() override {
        // Stalled transfers end when the server stops; only then can the jobs be waited for.
        m_server.Stop();
        m_pDlg.reset();
        // An empty saved value covers both an unset and an empty TMPDIR; either way it ends unset.
        if (m_strOldTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_strOldTmp.c_str(), 1);
        }
    }

    void ServeList(const std::string& strList) {
        m_server.SetRoute("/list.txt", CHttpServer::Response::Ok(strList));
    }
    // The list names one other server, then B with the manifest.
    void ServeManifest(const std::vector<Entry>& entries) {
        // The list has two CRLF-terminated lines, A then B; the tests expect only B's manifest to
        // be fetched.
        ServeList("A|" + m_server.Url("/other.xml") + "\r\nB|" + m_server.Url("/manifest.xml") +
                  "\r\n");
        std::string strXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmlRoot><Product>\r\n";
        for (const Entry& e : entries) {
            // The digest defaults to the content's uppercase MD5, and Length is the content's byte
            // count.
            strXml += "<File><FileName>" + e.strFileName + "</FileName><FileMD5>" +
                      (e.strDigest.empty() ? UpperMd5(e.strContent) : e.strDigest) +
                      "</FileMD5><Length>" + std::to_string(e.strContent.size()) +
                      "</Length><LocalPath>" + e.strLocalPath + "</LocalPath><URL>" +
                      m_server.Url("/files/" + e.strFileName) + "</URL></File>\r\n";
            // An unserved entry still appears in the manifest, so the session tries it and fails.
            if (e.bServed) {
                m_server.SetRoute("/files/" + e.strFileName,
                                  CHttpServer::Response::Ok(e.strContent));
            }
        }
        strXml += "</Product></xmlRoot>\r\n";
        m_server.SetRoute("/manifest.xml", CHttpServer::Response::Ok(strXml));
    }

    // Runs the session until it ends the process (or closes); the clock stands still while a
    // download is in flight, unless bFreeClock lets it run.
    void Run(std::function<bool()> fnBusy = nullptr) {
        // A new dialog per Run, rooted in the install folder with its windows and system32
        // subfolders.
        m_pDlg = std::make_unique<CPellwickClientDlg>(
            m_app, m_services, m_install.Path(), m_install / "windows", m_install / "system32");
        // ExitProcess ends the modal run through this window with 1000 plus the exit code.
        m_services.m_pWnd = m_pDlg.get();
        // By default any running job holds the virtual clock; a test passes its own check to let
        // time pass during a download that never ends.
        m_frontEnd.m_fnBusy = fnBusy ? fnBusy : [this] { return m_pDlg->m_nRunning > 0; };
        m_pDlg->RunModal(m_frontEnd);
        ASSERT_FALSE(m_frontEnd.m_bTimedOut);
    }

    // The status texts logged, without their time stamps.
    std::vector<std::string> Statuses() const {
        std::vector<std::string> texts;
        for (int i = 0; i < m_pDlg->m_listLog.GetCount(); ++i) {
            std::string strLine;
            m_pDlg->m_listLog.GetText(i, strLine);
            // substr(9) drops the "hh:mm:ss " prefix.
            texts.push_back(strLine.substr(9));
        }
        return texts;
    }
    bool Logged(const std::string& strText) const {
        const auto texts = Statuses();
        return std::find(texts.begin(), texts.end(), strText) != texts.end();
    }
    std::vector<std::string> TempFilesLeft() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_tmp.Path())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    // Every early end starts only the launcher with auto.
    const std::vector<std::string> m_launcherOnly{"Tolvane.exe|auto|"};
    // A finished update opens four programs with open, then the launcher with auto.
    const std::vector<std::string> m_finished{"qarv1.exe||open", "mesk1.exe||open",
                                              "tilo1.exe||open", "brun1.exe||open",
                                              "Tolvane.exe|auto|"};

    std::string m_strOldTmp;
    CTempDir m_tmp;
    CTempDir m_install;
    CHttpServer m_server;
    CPellwickClientApp m_app;
    CFakeServices m_services;
    CTestFrontEnd m_frontEnd;
    std::unique_ptr<CPellwickClientDlg> m_pDlg;
};

TEST_F(UpdateFlow, UpdatesWhatDiffersFromTheLastServerThenStartsThePlatform) {
    // same.dat matches what is served and is skipped, old.dat differs, and the updater's leftover
    // .update copy must be removed.
    m_install.Write("same.dat", "unchanged");
    m_install.Write("old.dat", "old content");
    m_install.Write("PellwickClient.exe.update", "leftover of an earlier self-update");
    ServeManifest({{"same.dat", "unchanged", ""},
                   {"new.dat", "brand new", "data\\maps"},
                   {"old.dat", std::string(3000, 'x'), ""}});
    Run();

    // Two files differ: 9 + 3000 = 3009 bytes, shown as 3009/1024 = 2 KB.
    const std::vector<std::string> expected = {
        "正在连接获取服务器列表",
        "获取服务器列表成功,共取得 2 个可选服务器",
        "正在连接：B",
        "获取更新文件列表成功：B",
        "需更新文件数: 2, 文件总长度: 2 KB",
        "正在更新文件：new.dat",
        "下载文件成功 [new.dat]",
        "正在更新文件：old.dat",
        "下载文件成功 [old.dat]",
        "更新完毕",
    };
    EXPECT_EQ(Statuses(), expected);
    EXPECT_EQ(m_services.m_started, m_finished);
    EXPECT_EQ(m_services.m_nExitCode, 0);
    // The launcher is killed by name once.
    EXPECT_EQ(m_services.m_killed, std::vector<std::string>{"Tolvane.exe"});
    EXPECT_EQ(ReadWholeFile(m_install / "data/maps/new.dat"), "brand new");
    EXPECT_EQ(ReadWholeFile(m_install / "old.dat"), std::string(3000, 'x'));
    EXPECT_EQ(ReadWholeFile(m_install / "same.dat"), "unchanged");
    EXPECT_FALSE(std::filesystem::exists(m_install / "PellwickClient.exe.update"));
    EXPECT_FALSE(std::filesystem::exists(m_install / "old.dat.update"));
    EXPECT_TRUE(m_server.RequestsFor("/other.xml").empty());
    EXPECT_TRUE(m_server.RequestsFor("/files/same.dat").empty());
    EXPECT_TRUE(TempFilesLeft().empty());
    EXPECT_EQ(m_pDlg->m_nFilesLeft, 0u);
    // Total done counts both downloads' bytes, 3009, and the total bar ends at 100.
    EXPECT_EQ(m_pDlg->m_dwTotalDone, 3000u + 9u);
    EXPECT_EQ(m_pDlg->m_progressTotal.GetPos(), 100);
}

struct EarlyEndCase {
    const char* szName;
    std::function<void(UpdateFlow&)> fnServe;
    const char* szLastStatus;
};

class EarlyEnd : public UpdateFlow, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, StartsOnlyTheLauncher) {
    GetParam().fnServe(*this);
    Run();
    ASSERT_FALSE(Statuses().empty());
    EXPECT_EQ(Statuses().back(), GetParam().szLastStatus);
    EXPECT_EQ(m_services.m_started, m_launcherOnly);
    EXPECT_TRUE(m_services.m_bExited);
    EXPECT_TRUE(TempFilesLeft().size() <= 1u);  // a list without entries is kept for a look
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyEnd,
    ::testing::Values(EarlyEndCase{"ListWithoutValidLine",
                                   [](UpdateFlow& t) {
                                       // No line is valid: the first has no bar, the second an
                                       // empty name, the third a blank URL.
                                       t.ServeList("no bar here\r\n|x\r\n  a|  \r\n");
                                   },
                                   "获得服务器列表失败"},
                      EarlyEndCase{"EverythingUpToDate",
                                   [](UpdateFlow& t) {
                                       // The installed file already matches the served content, so
                                       // nothing needs fetching.
                                       t.m_install.Write("a.dat", "same");
                                       t.ServeManifest({{"a.dat", "same", ""}});
                                   },
                                   "你当前的版本是最新的"},
                      EarlyEndCase{"EmptyManifest", [](UpdateFlow& t) { t.ServeManifest({}); },
                                   "你当前的版本是最新的"}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(UpdateFlow, AFailedFileDoesNotStopTheOthersAndTheLastCodeIsLogged) {
    // b.dat has no route, so its download fails while a.dat and c.dat are still fetched.
    ServeManifest({{"a.dat", "A", ""}, {"b.dat", "B", "", "", false}, {"c.dat", "C", ""}});
    Run();
    const auto texts = Statuses();
    EXPECT_TRUE(Logged("下载文件失败 [b.dat], 错误代码 [6]"));
    EXPECT_EQ(texts.back(), "更新完毕");
    // The final status carries code 0 even though b.dat failed earlier.
    EXPECT_EQ(m_pDlg->m_listLog.GetItemData(m_pDlg->m_listLog.GetCount() - 1), 0u);
    EXPECT_EQ(ReadWholeFile(m_install / "c.dat"), "C");
    EXPECT_FALSE(std::filesystem::exists(m_install / "b.dat"));
    // The failed file is still counted as left.
    EXPECT_EQ(m_pDlg->m_nFilesLeft, 1u);
    EXPECT_EQ(m_services.m_started, m_finished);
}

TEST_F(UpdateFlow, ADownloadThatFailsItsDigestIsThrownAwayAndTheTargetKept) {
    m_install.Write("a.dat", "old");
    ServeManifest(
        {{"a.dat", "tampered", "", UpperMd5("genuine")}, {"n.dat", "no digest", "", " "}});
    Run();
    EXPECT_TRUE(Logged("文件校验失败 [a.dat]"));
    EXPECT_TRUE(Logged("文件校验失败 [n.dat]"));
    // The failed download is deleted and the old target left untouched.
    EXPECT_EQ(ReadWholeFile(m_install / "a.dat"), "old");
    EXPECT_FALSE(std::filesystem::exists(m_install / "a.dat.update"));
    EXPECT_FALSE(std::filesystem::exists(m_install / "n.dat"));
    EXPECT_EQ(m_services.m_started, m_finished);
}

TEST_F(UpdateFlow, UnsafePathsAreLoggedAndSkipped) {
    // A name that climbs out of the install folder is refused before any request is made; the
    // other entry still installs.
    ServeManifest({{"../evil.dat", "x", ""}, {"ok.dat", "fine", ""}});
    Run();
    EXPECT_TRUE(Logged("文件路径不安全 [../evil.dat]"));
    EXPECT_EQ(ReadWholeFile(m_install / "ok.dat"), "fine");
    EXPECT_FALSE(std::filesystem::exists(m_install.Path() + "/../evil.dat"));
    EXPECT_TRUE(m_server.RequestsFor("/files/../evil.dat").empty());
}

TEST_F(UpdateFlow, TheUpdatersOwnNewCopyTakesOverAndLaterJobsWait) {
    m_install.Write("PellwickClient.exe", "old updater");
    // The mode is set so the test can see it carried over to the new copy.
    chmod((m_install / "PellwickClient.exe").c_str(), 0755);
    // With the updater itself in the manifest, its new copy is written beside it as .update and
    // started as a process. The session then exits without fetching z.dat or starting the
    // platform.
    ServeManifest({{"PellwickClient.exe", "new updater", ""}, {"z.dat", "later", ""}});
    Run();
    const std::string strCopy = m_install / "PellwickClient.exe.update";
    EXPECT_EQ(m_services.m_started, std::vector<std::string>{"process|" + strCopy});
    EXPECT_EQ(m_services.m_nExitCode, 0);
    EXPECT_EQ(ReadWholeFile(strCopy), "new updater");
    struct stat st {};
    ASSERT_EQ(stat(strCopy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadWholeFile(m_install / "PellwickClient.exe"), "old updater");
    EXPECT_TRUE(m_server.RequestsFor("/files/z.dat").empty());
}

TEST_F(UpdateFlow, AFolderNamedAfterTheUpdaterHoldsOrdinaryFiles) {
    // The same name under a LocalPath folder is not the updater, so it installs like any file and
    // the update runs to the end.
    ServeManifest({{"PellwickClient.exe", "some file", "PellwickClient"}, {"z.dat", "later", ""}});
    Run();
    EXPECT_EQ(ReadWholeFile(m_install / "PellwickClient/PellwickClient.exe"), "some file");
    EXPECT_EQ(ReadWholeFile(m_install / "z.dat"), "later");
    EXPECT_EQ(m_services.m_started, m_finished);
}

struct DeadlineCase {
    const char* szName;
    CHttpServer::Response manifest;
    const char* szStatus;  // logged before the deadline, or null
};

class Deadline : public UpdateFlow, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(Deadline, EndsAStartThatDoesNotReachTheFiles) {
    ServeManifest({});
    m_server.SetRoute("/manifest.xml", GetParam().manifest);
    // For a stalled manifest, the busy check reports idle once its request has arrived, so the
    // clock can reach the deadline; in the other cases no job stays running.
    const bool bStall = GetParam().manifest.bStall;
    // A stalled manifest never finishes: once its request is in, the clock runs on.
    Run([this, bStall] {
        return m_pDlg->m_nRunning > 0 &&
               !(bStall && !m_server.RequestsFor("/manifest.xml").empty());
    });
    // The session gives up at 10000 ms on the virtual clock and still starts the launcher.
    EXPECT_EQ(m_frontEnd.NowMs(), 10000u);
    EXPECT_EQ(m_services.m_started, m_launcherOnly);
    if (GetParam().szStatus) {
        EXPECT_TRUE(Logged(GetParam().szStatus));
    }
}

// A response that never finishes; stopping the server in TearDown ends it.
CHttpServer::Response Stalled() {
    CHttpServer::Response r;
    r.bStall = true;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deadline,
    ::testing::Values(DeadlineCase{"ManifestFails", CHttpServer::Response::Status(404),
                                   "取得服务器文件失败, 请选择其他服务器进行尝试：B"},
                      DeadlineCase{"ManifestStalls", Stalled(), nullptr},
                      DeadlineCase{"ManifestUnreadable", CHttpServer::Response::Ok("<not xml"),
                                   nullptr}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(UpdateFlow, AnUnreachableNetworkShowsAMessageAndStartsThePlatform) {
    // With no network, the session shows one message box, starts only the launcher, sends no
    // request and kills nothing.
    m_services.m_bReachable = false;
    ServeManifest({});
    Run();
    ASSERT_EQ(m_frontEnd.m_messageBoxes.size(), 1u);
    EXPECT_EQ(m_frontEnd.m_messageBoxes[0].strText, "请检查网络是否正常连接！");
    EXPECT_EQ(m_frontEnd.m_messageBoxes[0].strCaption, "更新错误");
    EXPECT_EQ(m_services.m_started, m_launcherOnly);
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_TRUE(m_services.m_killed.empty());
}

TEST_F(UpdateFlow, TheNewCopyReplacesTheOldExecutableAndHandsOver) {
    m_install.Write("PellwickClient.exe", "old");
    m_install.Write("PellwickClient.exe.update", "new");
    // Running as the .update copy, the session replaces the executable, kills the launcher and
    // then the old updater by name, and hands over without going online.
    m_services.m_strModulePath = m_install / "PellwickClient.exe.update";
    Run();
    EXPECT_EQ(ReadWholeFile(m_install / "PellwickClient.exe"), "new");
    EXPECT_EQ(m_services.m_killed, (std::vector<std::string>{"Tolvane.exe", "PellwickClient.exe"}));
    EXPECT_EQ(m_services.m_started, m_launcherOnly);
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(UpdateFlow, ANewCopyThatCannotReplaceGivesUpAfterAWhileAndStillHandsOver) {
    // A directory at the executable's path makes each replace attempt fail; the fake Sleep sums
    // the retry waits to 5000 ms, the directory survives and the launcher is still started.
    std::filesystem::create_directories(m_install / "PellwickClient.exe/busy");
    m_install.Write("PellwickClient.exe.update", "new");
    m_services.m_strModulePath = m_install / "PellwickClient.exe.update";
    Run();
    EXPECT_EQ(m_services.m_nSleptMs, 5000u);
    EXPECT_EQ(m_services.m_started, m_launcherOnly);
    EXPECT_TRUE(std::filesystem::is_directory(m_install / "PellwickClient.exe/busy"));
}

}  // namespace
