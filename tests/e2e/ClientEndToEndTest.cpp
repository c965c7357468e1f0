// The real PellwickClient.exe, in console mode, against the loopback server on the build's
// default ports, in a scratch install folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "support/ClientRun.h"
#include "support/Digest.h"
#include "support/HttpServer.h"
#include "system/CodePage.h"

namespace {

// SetUp asserts the server is listening on this port, so if another process holds it, every
// fixture test fails at once instead of talking to some other server.
constexpr std::uint16_t kDefaultPort = 8079;  // the build's default server-list host

// An empty strLocalPath puts the file in the install folder's root; "data\\maps" puts it under
// data/maps, as the first test checks.
struct PublishedFile {
    std::string strName;       // UTF-8
    std::string strLocalPath;  // with "\"
    std::string strContent;
};

class EndToEnd : public ::testing::Test {
  protected:
    // The list URL has no content until Publish sets its route, so each test must publish before
    // running the client.
    void SetUp() override {
        ASSERT_TRUE(m_server.IsListening()) << "port " << kDefaultPort << " is taken";
        m_strListUrl = m_server.Url("/ovrel/Serverlist.txt");
    }

    // Publishes the files: each under /rel/, a GB2312 manifest naming them, and a server list.
    void Publish(const std::vector<PublishedFile>& files) {
        // The manifest is built in UTF-8 with CRLF line ends and converted to GB2312 only at the
        // end; filenum is the number of entries.
        std::string strXml =
            "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n<xmlRoot keyname=\"KeyValue\">\r\n"
            "\t<Product productname=\"测试\" createdate=\"2026-12-16 10:00:00\" filenum=\"" +
            std::to_string(files.size()) + "\">\r\n";
        // Routes are numbered in publish order, so the first file is always /rel/f0, which the
        // full-update test relies on.
        int nIndex = 0;
        for (const PublishedFile& f : files) {
            const std::string strUrlPath = "/rel/f" + std::to_string(nIndex++);
            m_server.SetRoute(strUrlPath, CHttpServer::Response::Ok(f.strContent));
            // Each entry carries the uppercase MD5 and byte length of its content, so a 5000-byte
            // map file gets Length 5000 and that file's own digest.
            strXml += "\t\t<File>\r\n\t\t\t<FileName>" + f.strName +
                      "</FileName>\r\n\t\t\t<FileMD5>" + UpperMd5(f.strContent) +
                      "</FileMD5>\r\n\t\t\t<Length>" + std::to_string(f.strContent.size()) +
                      "</Length>\r\n\t\t\t<LocalPath>" + f.strLocalPath +
                      "</LocalPath>\r\n\t\t\t<URL>" + m_server.Url(strUrlPath) +
                      "</URL>\r\n\t\t</File>\r\n";
        }
        strXml += "\t</Product>\r\n</xmlRoot>\r\n";
        std::string strGb;
        // A failed ASSERT here returns only from Publish, not from the test that called it.
        ASSERT_TRUE(Utf8ToAnsi(strXml, strGb));
        m_server.SetRoute("/manifest.xml", CHttpServer::Response::Ok(strGb));
        std::string strList;
        // The server list is one "name|url" line, also in GB2312, naming the manifest route.
        ASSERT_TRUE(Utf8ToAnsi("主服务器|" + m_server.Url("/manifest.xml") + "\r\n", strList));
        m_server.SetRoute("/ovrel/Serverlist.txt", CHttpServer::Response::Ok(strList));
    }

    // Built with the fixture, before SetUp, so SetUp can check that it is listening.
    CHttpServer m_server{kDefaultPort};
    std::string m_strListUrl;
};

// The programs started at the end, sorted: they run detached and report in any order.
const std::vector<std::string> kFinishedStarts = {"Tolvane.exe auto", "brun1.exe", "mesk1.exe",
                                                  "qarv1.exe", "tilo1.exe"};

// Takes its argument by value, so the caller's vector keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// keep.dat already matches its published digest, so only two files need updating: 5000 + 5 = 5005
// bytes, which the expected text shows as 4 KB.
TEST_F(EndToEnd, AFullUpdateBringsTheFolderUpToDateAndStartsThePlatform) {
    CClientInstall install;
    install.Dir().Write("keep.dat", "already current");
    Publish({{"keep.dat", "", "already current"},
             {"地图.dat", "data\\maps", std::string(5000, 'm')},
             {"readme.txt", "", "hello"}});

    const auto result = install.Run({m_strListUrl, "auto"});
    EXPECT_EQ(result.nExitCode, 0);
    // Stderr is printed only when the check fails, to show how far the client got.
    EXPECT_EQ(Sorted(install.WaitForStarts(5)), kFinishedStarts) << result.strStderr;

    EXPECT_EQ(ReadWholeFile(install.Path("data/maps/地图.dat")), std::string(5000, 'm'));
    EXPECT_EQ(ReadWholeFile(install.Path("readme.txt")), "hello");
    EXPECT_EQ(ReadWholeFile(install.Path("keep.dat")), "already current");
    // keep.dat is /rel/f0; an empty request log shows that the matching file was never downloaded.
    EXPECT_TRUE(m_server.RequestsFor("/rel/f0").empty());
    for (const char* szText :
         {"获取服务器列表成功,共取得 1 个可选服务器", "正在连接：主服务器",
          "需更新文件数: 2, 文件总长度: 4 KB", "下载文件成功 [地图.dat]", "更新完毕"}) {
        EXPECT_NE(result.strStderr.find(szText), std::string::npos) << szText << "\n"
                                                                    << result.strStderr;
    }
    // Only the fifo and the captured output remain in the temporary folder.
    std::vector<std::string> left;
    // Anything else left here would be a download the client did not clean up.
    for (const auto& e : std::filesystem::directory_iterator(install.TempDir())) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"starts.fifo", "stderr.txt"}));
}

// Appending bytes changes the digest but leaves a runnable program, so the client sees itself as
// out of date and downloads a working copy.
TEST_F(EndToEnd, TheUpdaterReplacesItselfAndTheNextStartRemovesTheLeftover) {
    CClientInstall install;
    // The new updater: the same program with a few bytes more, so it runs and differs.
    std::string strNew = ReadWholeFile(install.Path("PellwickClient.exe")) + "new build";
    Publish({{"PellwickClient.exe", "", strNew}, {"later.dat", "", "after the self-update"}});

    // Either way counts as success; the test does not depend on which process ends first.
    const auto first = install.Run({m_strListUrl, "auto"});
    // The old updater ends itself once the new copy runs, or the new copy ends it first.
    EXPECT_TRUE(first.nExitCode == 0 || first.nSignal == SIGKILL) << first.strStderr;
    // The new copy replaced the old file and handed over to the platform.
    EXPECT_EQ(install.WaitForStarts(1), std::vector<std::string>{"Tolvane.exe auto"})
        << first.strStderr;
    EXPECT_EQ(ReadWholeFile(install.Path("PellwickClient.exe")), strNew);
    // After the first run, the old copy stays as the .update file and later.dat is not yet
    // fetched; the second run removes the leftover and installs later.dat.
    EXPECT_TRUE(std::filesystem::exists(install.Path("PellwickClient.exe.update")));
    EXPECT_FALSE(std::filesystem::exists(install.Path("later.dat")));

    const auto second = install.Run({m_strListUrl, "auto"});
    EXPECT_EQ(second.nExitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(install.Path("PellwickClient.exe.update")));
    EXPECT_EQ(ReadWholeFile(install.Path("later.dat")), "after the self-update");
    // The first run's launcher start comes first, so WaitForStarts(6) includes it, and only the
    // five starts after it are sorted and compared.
    const auto starts = install.WaitForStarts(6);
    ASSERT_EQ(starts.size(), 6u) << second.strStderr;
    EXPECT_EQ(Sorted({starts.begin() + 1, starts.end()}), kFinishedStarts);
}

// Nothing listens on 8079 in this test, so the client cannot fetch the list and must still start
// the launcher.
TEST(EndToEndOffline, WithoutTheDistributionHostThePlatformStartsAtOnce) {
    CClientInstall install;
    const auto result = install.Run({"http://127.0.0.1:8079/ovrel/Serverlist.txt", "auto"});
    EXPECT_EQ(result.nExitCode, 0);
    EXPECT_NE(result.strStderr.find("更新错误: 请检查网络是否正常连接！"), std::string::npos)
        << result.strStderr;
    EXPECT_EQ(install.WaitForStarts(1), std::vector<std::string>{"Tolvane.exe auto"});
}

// Publish sets every route first; the manifest route is then replaced by one that never answers.
// The client gives up at its deadline, installs nothing and still hands over.
TEST_F(EndToEnd, AStalledManifestEndsAtTheDeadline) {
    CClientInstall install;
    Publish({{"a.dat", "", "a"}});
    CHttpServer::Response stall;
    stall.bStall = true;
    m_server.SetRoute("/manifest.xml", stall);
    const auto result = install.Run({m_strListUrl, "auto"});
    EXPECT_EQ(result.nExitCode, 0);
    EXPECT_EQ(install.WaitForStarts(1), std::vector<std::string>{"Tolvane.exe auto"});
    EXPECT_FALSE(std::filesystem::exists(install.Path("a.dat")));
}

}  // namespace
