// Faults of the network at each stage of an update: a server that is down, refuses, redirects
// where it must not, cuts or lies about its body, or hangs. Whatever happens, every file of the
// folder keeps its old content or gets its new one whole, and the launcher starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "BuildSettings.h"
#include "faults/FaultSupport.h"

namespace {

constexpr const char kNetFailureText[] = "连接服务器失败, 请选择其他服务器进行尝试";
constexpr const char kBadStatusText[] = "取得服务器文件失败, 请选择其他服务器进行尝试";
constexpr const char kHtmlPage[] =
    "<html><head><title>Error</title></head><body><p>Down for maintenance<br></body></html>";

// A file of some size whose every prefix is distinct from its other prefixes.
std::string NewFileContent() {
    std::string str;
    for (int i = 0; str.size() < 4000; ++i) {
        str += "line " + std::to_string(i) + " of the new a.dat\n";
    }
    return str;
}

std::string FailureText(int nCode) {
    return nCode == 6 ? kBadStatusText : kNetFailureText;
}

// One way a URL can fail, made at a path of the test server for the body that belongs there.
struct CNetFault {
    const char* szName;
    // Sets the fault up; returns the URL that leads to it. Bait files go into strOutside.
    std::string (*fnMake)(CHttpServer& server, const std::string& strOutside,
                          const std::string& strPath, const std::string& strBody);
    // The download's result code; 0 when the served bytes arrive whole.
    int nCode;
    // How many first bytes of the body a failed file download leaves in its ".update" (it stays
    // there for the next attempt to truncate); none when no byte of the body was written.
    std::optional<std::size_t> (*fnLeft)(std::size_t nSize);
};

void PrintTo(const CNetFault& fault, std::ostream* pOut) {
    *pOut << fault.szName;
}

std::optional<std::size_t> NothingLeft(std::size_t) {
    return std::nullopt;
}

std::string Route(CHttpServer& server, const std::string& strPath, CHttpServer::Response response) {
    server.SetRoute(strPath, std::move(response));
    return server.Url(strPath);
}

const CNetFault kNetFaults[] = {
    {"ServerDown",
     [](CHttpServer&, const std::string&, const std::string& strPath, const std::string&) {
         return "http://127.0.0.1:" + std::to_string(DeadPort()) + strPath;
     },
     2, NothingLeft},
    {"NotFound",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         return Route(s, strPath, CHttpServer::Response::Status(404, kHtmlPage));
     },
     6, NothingLeft},
    {"InternalError",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         return Route(s, strPath, CHttpServer::Response::Status(500, kHtmlPage));
     },
     6, NothingLeft},
    {"Unavailable",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         auto response = CHttpServer::Response::Status(503, kHtmlPage);
         response.headers.emplace_back("Retry-After", "120");
         return Route(s, strPath, response);
     },
     6, NothingLeft},
    {"RedirectLoop",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         return Route(s, strPath, CHttpServer::Response::Redirect(strPath));
     },
     2, NothingLeft},
    {"RedirectToFtp",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         return Route(s, strPath,
                      CHttpServer::Response::Redirect(
                          "ftp://127.0.0.1:" + std::to_string(DeadPort()) + "/pub/file"));
     },
     2, NothingLeft},
    // The bait holds exactly what belongs at the URL: were the redirect followed, the update
    // would go on with it.
    {"RedirectToLocalFile",
     [](CHttpServer& s, const std::string& strOutside, const std::string& strPath,
        const std::string& strBody) {
         const std::string strBait = strOutside + "/bait";
         std::filesystem::create_directories(strOutside);
         WriteFile(strBait, strBody);
         return Route(s, strPath, CHttpServer::Response::Redirect("file://" + strBait));
     },
     2, NothingLeft},
    {"CutMidBody",
     [](CHttpServer& s, const std::string&, const std::string& strPath,
        const std::string& strBody) {
         auto response = CHttpServer::Response::Ok(strBody);
         response.nCutAfter = strBody.size() / 2;
         return Route(s, strPath, response);
     },
     2, [](std::size_t nSize) -> std::optional<std::size_t> { return nSize / 2; }},
    {"BodyShorterThanItsLength",
     [](CHttpServer& s, const std::string&, const std::string& strPath,
        const std::string& strBody) {
         auto response = CHttpServer::Response::Ok(strBody);
         response.nContentLength = strBody.size() + 1000;
         return Route(s, strPath, response);
     },
     2, [](std::size_t nSize) -> std::optional<std::size_t> { return nSize; }},
    {"HugeHeader",
     [](CHttpServer& s, const std::string&, const std::string& strPath,
        const std::string& strBody) {
         auto response = CHttpServer::Response::Ok(strBody);
         response.headers.emplace_back("X-Padding", std::string(1 << 20, 'p'));
         return Route(s, strPath, response);
     },
     2, NothingLeft},
    {"HtmlErrorPageWith200",
     [](CHttpServer& s, const std::string&, const std::string& strPath, const std::string&) {
         return Route(s, strPath, CHttpServer::Response::Ok(kHtmlPage));
     },
     0, NothingLeft},
};

enum class EStage { List, Manifest, File };

const char* StageName(EStage eStage) {
    switch (eStage) {
        case EStage::List:
            return "List";
        case EStage::Manifest:
            return "Manifest";
        case EStage::File:
            return "File";
    }
    return "";
}

void PrintTo(EStage eStage, std::ostream* pOut) {
    *pOut << StageName(eStage);
}

// ---- The manifest and the file stage ----------------------------------------------------

class StageFault : public CSessionTest,
                   public ::testing::WithParamInterface<std::tuple<EStage, CNetFault>> {};

TEST_P(StageFault, KeepsEveryFileWholeAndStartsTheLauncher) {
    const auto& [eStage, fault] = GetParam();
    m_root.Write("install/a.dat", "old a");
    std::vector<CEntry> entries = {{.strName = "a.dat", .strContent = NewFileContent()},
                                   {.strName = "b.dat", .strContent = "new b"}};
    const auto fnUrl = [this](std::size_t i) {
        return m_server.Url("/files/" + std::to_string(i));
    };
    if (eStage == EStage::File) {
        entries[0].strUrl =
            fault.fnMake(m_server, Outside(), "/faulty/a.dat", entries[0].strContent);
        Publish(entries);
    } else {
        Publish(entries);
        ServeList(
            fault.fnMake(m_server, Outside(), "/faulty/manifest.xml", ManifestXml(entries, fnUrl)));
    }
    Run();

    if (eStage == EStage::Manifest) {
        // Nothing is touched; the deadline hands over to the launcher.
        if (fault.nCode != 0) {
            EXPECT_EQ(LastStatus(), FailureText(fault.nCode) + std::string("：B"));
        } else {
            EXPECT_EQ(LastStatus(), "获取更新文件列表成功：B");
        }
        EXPECT_EQ(m_pFrontEnd->NowMs(), 10000u);
        ExpectLauncherOnly();
        // A failed download keeps its temporary file; a document that cannot be read is removed.
        ExpectTree({}, fault.nCode != 0 ? 1 : 0);
        EXPECT_TRUE(m_server.RequestsFor("/files/1").empty());
        return;
    }
    // The file that failed keeps its old content, the next one is installed.
    if (fault.nCode != 0) {
        EXPECT_TRUE(Logged("下载文件失败 [a.dat], 错误代码 [" + std::to_string(fault.nCode) + "]"))
            << testing::PrintToString(Statuses());
    } else {
        EXPECT_TRUE(Logged("文件校验失败 [a.dat]")) << testing::PrintToString(Statuses());
    }
    EXPECT_TRUE(Logged("下载文件成功 [b.dat]"));
    ExpectFinished();
    std::optional<std::string> left;
    if (const auto nLeft = fault.fnLeft(entries[0].strContent.size())) {
        left = entries[0].strContent.substr(0, *nLeft);
    }
    ExpectTree({{"install/b.dat", "new b"}, {"install/a.dat.update", left}});
}

INSTANTIATE_TEST_SUITE_P(Faults, StageFault,
                         ::testing::Combine(::testing::Values(EStage::Manifest, EStage::File),
                                            ::testing::ValuesIn(kNetFaults)),
                         [](const auto& info) {
                             return std::string(StageName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).szName;
                         });

// ---- The server-list stage, with its fallback ----------------------------------------------

// The session with the build's fallback server-list host served by the test: the second
// attempt of a server-list download goes there.
class ListStageTest : public CSessionTest {
  protected:
    void SetUp() override {
        CSessionTest::SetUp();
        const std::string strFallback = pellwick::kFallbackServerListUrl;
        const std::string strHost = "http://127.0.0.1:8080";
        if (!strFallback.starts_with(strHost + "/")) {
            GTEST_SKIP() << "the fallback server list is not on this machine: " << strFallback;
        }
        m_strFallbackPath = strFallback.substr(strHost.size());
        m_pFallback = std::make_unique<CHttpServer>(8080);
        if (!m_pFallback->IsListening()) {
            GTEST_SKIP() << "port 8080 is taken; the fallback cannot be served";
        }
    }
    // The fallback goes last: a server-list job still running makes its second attempt there
    // while the session is taken down.
    void TearDown() override {
        CSessionTest::TearDown();
        m_pFallback.reset();
    }

    std::string m_strFallbackPath;
    std::unique_ptr<CHttpServer> m_pFallback;
};

enum class EFallback { Down, NotFound, ServesTheList };

struct CListCase {
    CNetFault fault;
    EFallback eFallback;
    bool bProceeds;  // the update goes on (from the fallback's list)
};

const char* FallbackName(EFallback eFallback) {
    static const char* const kFallbacks[] = {"FallbackDown", "FallbackNotFound", "FallbackServes"};
    return kFallbacks[static_cast<int>(eFallback)];
}

void PrintTo(const CListCase& c, std::ostream* pOut) {
    *pOut << c.fault.szName << ", " << FallbackName(c.eFallback);
}

class ListStageFault : public ListStageTest, public ::testing::WithParamInterface<CListCase> {};

TEST_P(ListStageFault, EndsWithTheLauncherOrGoesOnFromTheFallback) {
    const CListCase& c = GetParam();
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    const std::string strList = "B|" + m_server.Url("/manifest.xml") + "\r\n";
    m_app.m_strServerListURL = c.fault.fnMake(m_server, Outside(), "/faulty/list.txt", strList);
    switch (c.eFallback) {
        case EFallback::Down:
            m_pFallback.reset();
            break;
        case EFallback::NotFound:
            break;
        case EFallback::ServesTheList:
            m_pFallback->SetRoute(m_strFallbackPath, CHttpServer::Response::Ok(strList));
            break;
    }
    Run();

    if (c.bProceeds) {
        ExpectFinished();
        ExpectTree({{"install/a.dat", "new a"}});
        return;
    }
    EXPECT_EQ(LastStatus(), "获得服务器列表失败");
    ExpectLauncherOnly();
    ExpectTree({}, 1);  // the list's temporary file stays
    EXPECT_TRUE(m_server.RequestsFor("/manifest.xml").empty());
    // A list that arrived (even one without a server) is not fetched again elsewhere.
    if (m_pFallback && c.fault.nCode == 0) {
        EXPECT_TRUE(m_pFallback->Requests().empty());
    }
}

const CNetFault& FaultNamed(std::string_view name) {
    for (const CNetFault& fault : kNetFaults) {
        if (fault.szName == name) {
            return fault;
        }
    }
    throw std::invalid_argument(std::string(name));
}

std::string ListCaseName(const ::testing::TestParamInfo<CListCase>& info) {
    return std::string(info.param.fault.szName) + FallbackName(info.param.eFallback);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListStageFault,
    ::testing::Values(CListCase{FaultNamed("ServerDown"), EFallback::NotFound, false},
                      CListCase{FaultNamed("ServerDown"), EFallback::ServesTheList, true},
                      CListCase{FaultNamed("NotFound"), EFallback::Down, false},
                      CListCase{FaultNamed("Unavailable"), EFallback::ServesTheList, true},
                      CListCase{FaultNamed("RedirectLoop"), EFallback::NotFound, false},
                      CListCase{FaultNamed("RedirectToFtp"), EFallback::Down, false},
                      CListCase{FaultNamed("RedirectToLocalFile"), EFallback::NotFound, false},
                      CListCase{FaultNamed("HugeHeader"), EFallback::ServesTheList, true},
                      CListCase{FaultNamed("HtmlErrorPageWith200"), EFallback::ServesTheList,
                                false}),
    ListCaseName);

// ---- Transfers that hang -------------------------------------------------------------------

enum class EHang { ConnectNeverCompletes, SilentAfterAccept, Trickle };

void PrintTo(EHang eHang, std::ostream* pOut) {
    static const char* const kHangs[] = {"ConnectNeverCompletes", "SilentAfterAccept", "Trickle"};
    *pOut << kHangs[static_cast<int>(eHang)];
}

// A transfer that hangs at one stage. Before the file jobs are queued the deadline ends it; a
// file download waits as long as its server keeps it waiting (here: until the test lets go, by
// closing the port or stopping the server, once the folder has been looked at mid-transfer).
class HangFault : public ListStageTest,
                  public ::testing::WithParamInterface<std::tuple<EStage, EHang>> {
  protected:
    void TearDown() override {
        m_blocked.Close();
        m_pHangServer.reset();
        ListStageTest::TearDown();
    }

    // Sets the hang up at strPath for the body; returns its URL.
    std::string MakeHang(EHang eHang, const std::string& strPath, const std::string& strBody) {
        if (eHang == EHang::ConnectNeverCompletes) {
            return m_blocked.Url(strPath);
        }
        m_pHangServer = std::make_unique<CHttpServer>();
        CHttpServer::Response response = CHttpServer::Response::Ok(strBody);
        if (eHang == EHang::SilentAfterAccept) {
            response.bStall = true;
        } else {
            // One piece at once, the next only after the test has let go.
            response.nDripBytes = 100;
            response.dripInterval = std::chrono::minutes(10);
        }
        m_pHangServer->SetRoute(strPath, response);
        return m_pHangServer->Url(strPath);
    }
    // Whether the hang has taken hold: the connect waits, the request is in, the first piece
    // has been written.
    bool Hanging(EHang eHang, const std::string& strUpdate) const {
        switch (eHang) {
            case EHang::ConnectNeverCompletes:
                return m_blocked.HasPendingConnect();
            case EHang::SilentAfterAccept:
                return !m_pHangServer->Requests().empty();
            case EHang::Trickle:
                return strUpdate.empty() ? !m_pHangServer->Requests().empty()
                                         : FileSize(strUpdate) >= 100;
        }
        return false;
    }

    CBlockedPort m_blocked;
    std::unique_ptr<CHttpServer> m_pHangServer;
};

TEST_P(HangFault, NeverLeavesAHalfInstalledFile) {
    const auto& [eStage, eHang] = GetParam();
    m_root.Write("install/a.dat", "old a");
    std::vector<CEntry> entries = {{.strName = "a.dat", .strContent = NewFileContent()},
                                   {.strName = "b.dat", .strContent = "new b"}};
    const auto fnUrl = [this](std::size_t i) {
        return m_server.Url("/files/" + std::to_string(i));
    };
    Publish(entries);

    if (eStage != EStage::File) {
        if (eStage == EStage::List) {
            // Lines without a bar come first, so that the first piece is not the whole list.
            m_app.m_strServerListURL =
                MakeHang(eHang, "/hang/list.txt",
                         std::string(300, '#') + "\r\nB|" + m_server.Url("/manifest.xml") + "\r\n");
        } else {
            ServeList(MakeHang(eHang, "/hang/manifest.xml", ManifestXml(entries, fnUrl)));
        }
        const int nKind = eStage == EStage::List ? JOB_SERVER_LIST : JOB_MANIFEST;
        // Once the hang has taken hold the clock runs on, to the deadline.
        Run([&, nKind, eHang = eHang] {
            const CInetFile* pJob = m_pDlg->m_jobs.GetFirst();
            return m_pDlg->m_nRunning > 0 && !(pJob && pJob->m_nKind == nKind &&
                                               pJob->m_nStartCount > 0 && Hanging(eHang, {}));
        });
        EXPECT_EQ(m_pFrontEnd->NowMs(), 10000u);
        ExpectLauncherOnly();
        ExpectTree({}, 1);
        EXPECT_TRUE(m_pFallback->Requests().empty());
        EXPECT_TRUE(m_server.RequestsFor("/files/0").empty());
        return;
    }

    m_server.SetRoute("/manifest.xml",
                      CHttpServer::Response::Ok(ManifestXml(
                          {{.strName = "a.dat",
                            .strContent = entries[0].strContent,
                            .strUrl = MakeHang(eHang, "/hang/a.dat", entries[0].strContent)},
                           entries[1]},
                          fnUrl)));
    const std::string strUpdate = Install("a.dat.update");
    std::optional<CTree> midway;
    Run([&, eHang = eHang] {
        const CInetFile* pJob = m_pDlg->m_jobs.GetFirst();
        if (!midway && pJob && pJob->m_strFileName == "a.dat" && pJob->m_nStartCount > 0 &&
            Hanging(eHang, strUpdate)) {
            midway = TreeOf(m_root.Path());
            m_blocked.Close();
            m_pHangServer.reset();
        }
        return m_pDlg->m_nRunning > 0;
    });
    ASSERT_TRUE(midway);
    std::optional<std::string> left;
    if (eHang == EHang::Trickle) {
        left = entries[0].strContent.substr(0, 100);
    }
    // Mid-transfer the target is untouched; at most the download's first piece is on disk.
    EXPECT_EQ(*midway, Changed(m_before, {{"install/a.dat.update", left}}));
    EXPECT_TRUE(Logged("下载文件失败 [a.dat], 错误代码 [2]")) << testing::PrintToString(Statuses());
    ExpectFinished();
    ExpectTree({{"install/b.dat", "new b"}, {"install/a.dat.update", left}});
}

std::string HangCaseName(const ::testing::TestParamInfo<std::tuple<EStage, EHang>>& info) {
    static const char* const kHangs[] = {"ConnectNeverCompletes", "SilentAfterAccept", "Trickle"};
    return std::string(StageName(std::get<0>(info.param))) +
           kHangs[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, HangFault,
    ::testing::Combine(::testing::Values(EStage::List, EStage::Manifest, EStage::File),
                       ::testing::Values(EHang::ConnectNeverCompletes, EHang::SilentAfterAccept,
                                         EHang::Trickle)),
    HangCaseName);

// ---- Proxy and content coding --------------------------------------------------------------

// Sets environment variables for the length of a test (no worker runs while it changes them).
class CEnvironment {
  public:
    void Set(const char* szName, const char* szValue) {
        Remember(szName);
        if (szValue) {
            setenv(szName, szValue, 1);
        } else {
            unsetenv(szName);
        }
    }
    ~CEnvironment() {
        for (const auto& [strName, value] : m_saved) {
            if (value) {
                setenv(strName.c_str(), value->c_str(), 1);
            } else {
                unsetenv(strName.c_str());
            }
        }
    }

  private:
    void Remember(const char* szName) {
        const char* szOld = std::getenv(szName);
        m_saved.emplace_back(szName, szOld ? std::optional<std::string>(szOld) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ListStageTest, ADeadProxyIsHonouredAndTheLauncherStillStarts) {
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    m_pFallback->SetRoute(m_strFallbackPath,
                          CHttpServer::Response::Ok("B|" + m_server.Url("/manifest.xml")));
    CEnvironment env;
    const std::string strProxy = "http://127.0.0.1:" + std::to_string(DeadPort());
    env.Set("http_proxy", strProxy.c_str());
    env.Set("no_proxy", nullptr);
    env.Set("NO_PROXY", nullptr);
    Run();
    EXPECT_EQ(LastStatus(), "获得服务器列表失败");
    ExpectLauncherOnly();
    ExpectTree({}, 1);
    // Both attempts went to the proxy, none around it.
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_TRUE(m_pFallback->Requests().empty());
}

// "Pellwick gzip-encoded body\n" four times, gzip-compressed.
const char kGzipBody[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x48\xcd\xc9\x29\xcf\x4c\xce\x56\x48\xaf\xca"
    "\x2c\xd0\x4d\xcd\x4b\xce\x4f\x49\x4d\x51\x48\xca\x4f\xa9\xe4\x0a\xa0\xb6\x14\x00\x8e\x7b"
    "\xed\x2d\x6c\x00\x00\x00";

class ContentCoding : public CSessionTest {};

TEST_F(ContentCoding, AGzipEncodedBodyIsInstalledAsSentAndThenCountsAsCurrent) {
    // The manifest vouches for the bytes on the wire: nothing decodes them.
    const std::string strGzip(kGzipBody, sizeof kGzipBody - 1);
    auto response = CHttpServer::Response::Ok(strGzip);
    response.headers.emplace_back("Content-Encoding", "gzip");
    Publish({{.strName = "a.dat.gz", .strContent = strGzip, .response = response}});
    Run();
    ExpectFinished();
    ExpectTree({{"install/a.dat.gz", strGzip}});

    Run();
    EXPECT_EQ(LastStatus(), "你当前的版本是最新的");
    ExpectLauncherOnly();
    EXPECT_EQ(m_server.RequestsFor("/files/0").size(), 1u);
    ExpectTree({});
}

}  // namespace
