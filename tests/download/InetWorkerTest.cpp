/*
 * Runs the download worker of CInetFile end to end against a local CHttpServer. Each test sets
 * routes, starts a job through RunJob or through Start and WaitThread, and checks the result code,
 * m_strError, the requests the server recorded, the local file and the messages posted to the
 * window's queue. The job kind decides where data goes: JOB_FILE writes to the local path plus
 * ".update", and the other kinds write to the path itself. Cancelling through m_bCancel, the retry
 * of file jobs, the server-list fallback and the cancel done by the CInetFiles destructor are
 * covered too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JobHarness.h"
#include "download/InetFile.h"
#include "download/InetFiles.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace {

using Response = CHttpServer::Response;

// The text a job keeps when no error specific to a code was raised.
const std::string kDefaultError = "连接服务器失败, 请选择其他服务器进行尝试";

// A body large enough that libcurl hands it over in pieces bigger than 1024 bytes.
std::string Pattern(std::size_t nBytes) {
    // The letter moves on by 7 per byte and by one more every 1024 bytes, so each 1024-byte block
    // differs from the one before it.
    std::string str(nBytes, '\0');
    for (std::size_t i = 0; i < nBytes; ++i) {
        str[i] = static_cast<char>('a' + (i * 7 + i / 1024) % 26);
    }
    return str;
}

// A port that nothing listens on: one the system just handed out and that was closed again.
std::uint16_t ClosedPort() {
    // The server stops when it leaves scope at return; only its port number is kept.
    CHttpServer server;
    return server.Port();
}

Response Cut(std::string strBody, std::size_t nAfter) {
    Response response = Response::Ok(std::move(strBody));
    // The server drops the connection once nAfter bytes of the body have been sent.
    response.nCutAfter = nAfter;
    return response;
}

Response Drip(std::string strBody) {
    Response response = Response::Ok(std::move(strBody));
    // 1024 bytes every 5 ms means a 4 MiB body goes out in 4096 pieces over about 20 seconds,
    // which leaves time to cancel in the middle.
    response.nDripBytes = 1024;
    response.dripInterval = std::chrono::milliseconds(5);
    return response;
}

class InetWorker : public ::testing::Test {
  protected:
    CHttpServer m_server;
    CTempDir m_dir;
    CWnd m_wnd;

    // Every test needs the shared server running; SetUp stops the test if it is not listening.
    void SetUp() override { ASSERT_TRUE(m_server.IsListening()); }
};

TEST_F(InetWorker, SendsOneUncachedGetWithTheAgentHeaders) {
    m_server.SetRoute("/dl/a.bin", Response::Ok("x"));
    CInetFile job;
    job.m_strURL = m_server.Url("/dl/a.bin?v=1");
    job.m_strLocalPath = m_dir / "a.bin";
    ASSERT_EQ(RunJob(job, m_wnd).nResult, RESULT_OK);

    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const CHttpServer::Request& request = requests[0];
    EXPECT_EQ(request.strMethod, "GET");
    EXPECT_EQ(request.strTarget, "/dl/a.bin?v=1");
    // Accept and User-Agent must each be sent exactly once, and neither compression nor a Range is
    // requested, so the whole file comes uncompressed.
    EXPECT_EQ(request.HeaderCount("Accept"), 1u);
    EXPECT_EQ(request.Header("Accept"), "*/*");
    EXPECT_EQ(request.HeaderCount("User-Agent"), 1u);
    EXPECT_EQ(request.Header("User-Agent"), "Pellwick_Zendry");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");
    EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 0u);
    EXPECT_EQ(request.HeaderCount("Range"), 0u);
}

// One run per case against the route "/f", with "/final" and "/loop" there too.
struct OutcomeCase {
    const char* pszName;
    int nKind;
    Response response;
    int nExpected;
    // The local file before the run (null: none), and after it (nullopt: as before).
    const char* pszBefore;
    std::optional<std::string> expectedFile;
    // Requests recorded by this case's own server, redirects included.
    std::size_t nRequests;
    std::string strError;
    // Replaces the URL of the job (given the server); empty: the server's "/f".
    std::function<std::string(const CHttpServer&)> fnUrl = nullptr;
    // The local path inside the test folder.
    std::string strLocalName = "local.dat";
};

TEST_F(InetWorker, OutcomeOfOneRun) {
    const std::string strBig = Pattern(5000);
    const auto Url = [](const char* pszUrl) {
        return [strUrl = std::string(pszUrl)](const CHttpServer&) { return strUrl; };
    };
    Response noLength = Response::Ok("until close");
    noLength.bNoContentLength = true;
    Response lyingLength = Response::Ok("short");
    lyingLength.nContentLength = 1000;

    // The /loop redirect points at itself: eleven requests (the first plus ten repeats) end in
    // RESULT_NET_FAILURE. A cut body leaves its first 100 bytes; a file job makes two attempts and
    // still leaves 100, so the retry writes the file afresh. The blank case sends /a%20b, whose
    // route answers, while /f would give 404. URLs refused before any HTTP exchange leave zero
    // requests recorded.
    const OutcomeCase cases[] = {
        {"200 writes the body", JOB_MANIFEST, Response::Ok("hello"), RESULT_OK, "old", "hello", 1,
         kDefaultError},
        {"200 with an empty body empties the file", JOB_MANIFEST, Response::Ok(""), RESULT_OK,
         "old", "", 1, kDefaultError},
        {"200 with an empty body creates the file", JOB_SERVER_LIST, Response::Ok(""), RESULT_OK,
         nullptr, "", 1, kDefaultError},
        {"404 leaves the local file alone", JOB_MANIFEST, Response::Status(404, "missing"),
         RESULT_HTTP_STATUS, "old", std::nullopt, 1, ResultCodeText(RESULT_HTTP_STATUS)},
        {"404 without a body creates nothing", JOB_MANIFEST, Response::Status(404),
         RESULT_HTTP_STATUS, nullptr, std::nullopt, 1, ResultCodeText(RESULT_HTTP_STATUS)},
        {"500 is a bad status", JOB_MANIFEST, Response::Status(500, "oops"), RESULT_HTTP_STATUS,
         nullptr, std::nullopt, 1, ResultCodeText(RESULT_HTTP_STATUS)},
        {"a redirect is followed", JOB_MANIFEST, Response::Redirect("/final"), RESULT_OK, "old",
         "moved here", 2, kDefaultError},
        {"a redirect with nowhere to go is its own status", JOB_MANIFEST, Response::Status(302),
         RESULT_HTTP_STATUS, "old", std::nullopt, 1, ResultCodeText(RESULT_HTTP_STATUS)},
        {"a redirect loop fails", JOB_MANIFEST, Response::Redirect("/loop"), RESULT_NET_FAILURE,
         "old", std::nullopt, 11, kDefaultError},
        {"a body without a length ends with the connection", JOB_MANIFEST, noLength, RESULT_OK,
         nullptr, "until close", 1, kDefaultError},
        {"a cut connection is a network failure", JOB_MANIFEST, Cut(strBig, 100),
         RESULT_NET_FAILURE, nullptr, strBig.substr(0, 100), 1, kDefaultError},
        {"a body shorter than its length is a network failure", JOB_MANIFEST, lyingLength,
         RESULT_NET_FAILURE, nullptr, "short", 1, kDefaultError},
        {"a file job tries a broken transfer once more", JOB_FILE, Cut(strBig, 100),
         RESULT_NET_FAILURE, nullptr, strBig.substr(0, 100), 2, kDefaultError},
        {"a file job does not repeat a bad status", JOB_FILE, Response::Status(404),
         RESULT_HTTP_STATUS, nullptr, std::nullopt, 1, ResultCodeText(RESULT_HTTP_STATUS)},
        {"a missing folder is a local-file error", JOB_FILE, Response::Ok("data"),
         RESULT_LOCAL_FILE, nullptr, std::nullopt, 1, ResultCodeText(RESULT_LOCAL_FILE), nullptr,
         "no/such/folder/file.exe"},
        {"a path with a blank is escaped", JOB_MANIFEST, Response::Status(404), RESULT_OK, nullptr,
         "blank", 1, kDefaultError, [](const CHttpServer& server) { return server.Url("/a b"); }},
        {"an ftp URL is a bad URL", JOB_MANIFEST, Response::Ok("x"), RESULT_BAD_URL, "old",
         std::nullopt, 0, ResultCodeText(RESULT_BAD_URL), Url("ftp://127.0.0.1/f")},
        {"a relative URL is a bad URL", JOB_MANIFEST, Response::Ok("x"), RESULT_BAD_URL, nullptr,
         std::nullopt, 0, ResultCodeText(RESULT_BAD_URL), Url("f/g.xml")},
        {"an https URL to a plain server fails in transport", JOB_MANIFEST, Response::Ok("x"),
         RESULT_NET_FAILURE, nullptr, std::nullopt, 0, kDefaultError,
         [](const CHttpServer& server) {
             // A TLS attempt on a plain HTTP port produces no request the server records, and the
             // error text stays the default.
             return "https://127.0.0.1:" + std::to_string(server.Port()) + "/f";
         }},
        {"nobody listening is a network failure", JOB_MANIFEST, Response::Ok("x"),
         RESULT_NET_FAILURE, "old", std::nullopt, 0, kDefaultError,
         [](const CHttpServer&) {
             // ClosedPort runs when the URL is built, so the port is already free when the job
             // connects.
             return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f";
         }},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A fresh server for each case keeps each request count separate; m_server is not used
        // here.
        CHttpServer server;
        server.SetRoute("/f", c.response);
        server.SetRoute("/final", Response::Ok("moved here"));
        server.SetRoute("/loop", Response::Redirect("/loop"));
        server.SetRoute("/a%20b", Response::Ok("blank"));
        const std::string strLocal = m_dir / c.strLocalName;
        // A file job writes next to the target with ".update" appended, so the contents are
        // checked there.
        const std::string strWritten = c.nKind == JOB_FILE ? strLocal + ".update" : strLocal;
        // m_dir is shared by all cases, so any file left by the previous case is removed first.
        std::filesystem::remove(strWritten);
        if (c.pszBefore) {
            // The earlier contents go to the path that gets written, so for a file job the .update
            // file holds them.
            m_dir.Write(std::filesystem::path(strWritten).filename().string(), c.pszBefore);
        }

        CInetFile job;
        job.m_nKind = c.nKind;
        job.m_strURL = c.fnUrl ? c.fnUrl(server) : server.Url("/f");
        job.m_strLocalPath = strLocal;
        const CJobOutcome outcome = RunJob(job, m_wnd);

        EXPECT_EQ(outcome.nResult, c.nExpected);
        // Each run posts exactly one done message, whatever the result.
        EXPECT_EQ(outcome.nDone, 1u);
        EXPECT_EQ(job.m_strError, c.strError);
        EXPECT_EQ(server.Requests().size(), c.nRequests);
        if (c.expectedFile) {
            EXPECT_EQ(ReadWholeFile(strWritten), *c.expectedFile);
            // The counted bytes equal the bytes on disk, for example 100 for a cut transfer.
            EXPECT_EQ(job.m_dwBytesDone.load(), c.expectedFile->size());
        } else if (c.pszBefore) {
            EXPECT_EQ(ReadWholeFile(strWritten), c.pszBefore);
        } else {
            EXPECT_FALSE(std::filesystem::exists(strWritten));
        }
    }
}

TEST_F(InetWorker, WritesTheFileOfItsKindAndReportsEveryPiece) {
    // 300 KiB plus 17 bytes gives 301 progress posts: 300 of 1024 bytes and a last one of 17.
    const std::string strBody = Pattern(300 * 1024 + 17);
    m_server.SetRoute("/body", Response::Ok(strBody));
    const struct {
        int nKind;
        const char* pszWritten;
    } cases[] = {
        {JOB_SERVER_LIST, "target"},
        {JOB_MANIFEST, "target"},
        {JOB_FILE, "target.update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nKind);
        const CTempDir dir;
        dir.Write("target", "installed");
        CInetFile job;
        job.m_nKind = c.nKind;
        job.m_strURL = m_server.Url("/body");
        job.m_strLocalPath = dir / "target";
        // Runs on the worker inside its first progress post: the count already includes the piece.
        std::uint32_t dwDoneAtFirstPost = 0;
        m_wnd.GetQueue().SetWakeHandler([&] { dwDoneAtFirstPost = job.m_dwBytesDone.load(); });
        const CJobOutcome outcome = RunJob(job, m_wnd);
        // The handler is cleared before the next case, because it captures this iteration's job by
        // reference.
        m_wnd.GetQueue().SetWakeHandler({});
        EXPECT_EQ(dwDoneAtFirstPost, 1024u);

        EXPECT_EQ(outcome.nResult, RESULT_OK);
        EXPECT_EQ(ReadWholeFile(dir / c.pszWritten), strBody);
        if (c.nKind == JOB_FILE) {
            // A file job leaves the installed file untouched; only target.update receives the
            // download.
            EXPECT_EQ(ReadWholeFile(dir / "target"), "installed");
        }
        EXPECT_EQ(outcome.nProgressBytes, strBody.size());
        EXPECT_EQ(job.m_dwBytesDone.load(), strBody.size());
        // One progress post for each piece of at most 1024 bytes.
        EXPECT_EQ(outcome.nProgress, (strBody.size() + 1023) / 1024);
    }
}

TEST_F(InetWorker, FetchesFilesOfAServedFolderByTheirOwnNames) {
    const CTempDir served;
    // The name has non-ASCII letters and a blank; it lies in sub, while secret sits outside the
    // served folder.
    served.Write("sub/中文 名.bin", "payload");
    served.Write("secret", "not under the prefix");
    m_server.ServeDirectory("/DownLoad1/", served / "sub");
    const struct {
        const char* pszPath;
        int nExpected;
    } cases[] = {
        {"/DownLoad1/中文 名.bin", RESULT_OK},
        {"/DownLoad1/%E4%B8%AD%E6%96%87%20%E5%90%8D.bin", RESULT_OK},
        {"/DownLoad1/../secret", RESULT_HTTP_STATUS},
        {"/DownLoad1/%2E%2E/secret", RESULT_HTTP_STATUS},
        {"/DownLoad1/", RESULT_HTTP_STATUS},
    };
    // Both the raw and the percent-encoded form of the name fetch the file. "../" in either form
    // must not leave the folder, and the bare prefix names no file, so those three get an HTTP
    // error status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszPath);
        CInetFile job;
        job.m_nKind = JOB_MANIFEST;
        job.m_strURL = m_server.Url(c.pszPath);
        job.m_strLocalPath = m_dir / "got";
        // Removed first so that a success cannot be confused with a file left by an earlier case.
        std::filesystem::remove(job.m_strLocalPath);
        EXPECT_EQ(RunJob(job, m_wnd).nResult, c.nExpected);
        if (c.nExpected == RESULT_OK) {
            EXPECT_EQ(ReadWholeFile(m_dir / "got"), "payload");
        }
    }
}

TEST_F(InetWorker, JobWithoutWindowStillWritesItsFile) {
    m_server.SetRoute("/f", Response::Ok(Pattern(4000)));
    CInetFile job;
    job.m_nKind = JOB_MANIFEST;
    job.m_strURL = m_server.Url("/f");
    job.m_strLocalPath = m_dir / "out";
    // m_hNotifyWnd stays null, so the job runs and writes its file without posting any message.
    ASSERT_TRUE(job.Start());
    job.WaitThread();
    EXPECT_EQ(ReadWholeFile(m_dir / "out"), Pattern(4000));
    EXPECT_EQ(m_wnd.GetQueue().Size(), 0u);
}

TEST_F(InetWorker, JobStartedAgainRunsAgain) {
    m_server.SetRoute("/f", Response::Ok("again"));
    CInetFile job;
    job.m_nKind = JOB_MANIFEST;
    job.m_strURL = m_server.Url("/f");
    job.m_strLocalPath = m_dir / "out";
    job.m_hNotifyWnd = &m_wnd;
    ASSERT_TRUE(job.Start());
    job.m_bCancel = true;  // a cancel left over from the first run is cleared by the second Start
    // Starting again while the first run may still be going must succeed; m_nStartCount counts
    // both starts, and each run posts its own done message.
    ASSERT_TRUE(job.Start());
    job.WaitThread();

    std::deque<MSG> messages;
    m_wnd.GetQueue().TakeAll(messages);
    const CJobOutcome outcome = CheckMessages(messages, job);
    EXPECT_EQ(job.m_nStartCount, 2);
    EXPECT_EQ(outcome.nDone, 2u);
    EXPECT_EQ(outcome.nResult, RESULT_OK);
    // The cancelled first run may end before its request goes out; the second one fetches.
    EXPECT_GE(m_server.Requests().size(), 1u);
    EXPECT_EQ(ReadWholeFile(m_dir / "out"), "again");
}

// Waits for the job's first progress message (the transfer is then in its read loop).
void WaitForFirstProgress(CWnd& wnd) {
    // An ASSERT inside a helper returns only from the helper, so the caller carries on after a
    // 30-second timeout, though the failure is recorded.
    ASSERT_TRUE(
        wnd.GetQueue().WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

TEST_F(InetWorker, CancelKeepsExactlyTheCountedBytes) {
    const std::string strBody = Pattern(4 * 1024 * 1024);
    m_server.SetRoute("/slow", Drip(strBody));
    CInetFile job;
    // The default kind is JOB_FILE, so the bytes go to big.update.
    job.m_strURL = m_server.Url("/slow");
    job.m_strLocalPath = m_dir / "big";
    job.m_hNotifyWnd = &m_wnd;
    ASSERT_TRUE(job.Start());
    WaitForFirstProgress(m_wnd);
    // Cancelling after the first piece stops the dripping body partway through.
    job.m_bCancel = true;
    job.WaitThread();

    std::deque<MSG> messages;
    m_wnd.GetQueue().TakeAll(messages);
    const CJobOutcome outcome = CheckMessages(messages, job);
    EXPECT_EQ(outcome.nResult, RESULT_CANCELLED);
    EXPECT_EQ(job.m_strError, kDefaultError);
    const std::string strWritten = ReadWholeFile(m_dir / "big.update");
    // The file holds exactly the counted bytes, which form a strict prefix of the body.
    EXPECT_EQ(strWritten.size(), job.m_dwBytesDone.load());
    EXPECT_EQ(outcome.nProgressBytes, strWritten.size());
    EXPECT_LT(strWritten.size(), strBody.size());
    EXPECT_EQ(strWritten, strBody.substr(0, strWritten.size()));
    // A cancelled file job is not tried again.
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

TEST_F(InetWorker, DestroyingTheRegistryCancelsAndWaitsForARunningJob) {
    m_server.SetRoute("/slow", Drip(Pattern(4 * 1024 * 1024)));
    // The job's pointer, as it appears in the done message's lParam.
    LPARAM nJob = 0;
    {
        CInetFiles jobs;
        // jobs owns the job from Add onwards and deletes it when the scope ends.
        auto* pJob = new CInetFile;
        pJob->m_nKind = JOB_MANIFEST;
        pJob->m_strURL = m_server.Url("/slow");
        pJob->m_strLocalPath = m_dir / "big";
        pJob->m_hNotifyWnd = &m_wnd;
        jobs.Add(pJob);
        nJob = reinterpret_cast<LPARAM>(pJob);
        ASSERT_TRUE(pJob->Start());
        // Leaving the scope destroys the registry while the job is still receiving the slow body.
        WaitForFirstProgress(m_wnd);
    }
    // The worker ended before the registry was gone: its last message is already here.
    std::deque<MSG> messages;
    m_wnd.GetQueue().TakeAll(messages);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, WM_DOWNLOAD_DONE);
    EXPECT_EQ(messages.back().lParam, nJob);
    // The low word of wParam carries the result code.
    EXPECT_EQ(LOWORD(messages.back().wParam), static_cast<std::uint32_t>(RESULT_CANCELLED));
}

TEST_F(InetWorker, ACancelEndsATransferThatIsStillWaitingForAnAnswer) {
    Response stall;
    // bStall makes the server accept the request and never answer.
    stall.bStall = true;
    m_server.SetRoute("/stall", stall);
    CInetFile job;
    job.m_strURL = m_server.Url("/stall");
    job.m_strLocalPath = m_dir / "out";
    job.m_hNotifyWnd = &m_wnd;
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(m_server.WaitForRequests(1));
    job.m_bCancel = true;
    job.WaitThread();  // the server still says nothing: only the cancel ends the transfer

    std::deque<MSG> messages;
    m_wnd.GetQueue().TakeAll(messages);
    // Only the done message arrives; there is no progress because no body came.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(LOWORD(messages.back().wParam), static_cast<std::uint32_t>(RESULT_CANCELLED));
    // Nothing arrived, so not even the .update file was created.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.update"));
    EXPECT_EQ(m_server.Requests().size(), 1u);
}

TEST_F(InetWorker, ServerThatNeverAnswersFailsWhenItGoesAway) {
    Response stall;
    stall.bStall = true;
    m_server.SetRoute("/stall", stall);
    CInetFile job;
    job.m_nKind = JOB_MANIFEST;
    job.m_strURL = m_server.Url("/stall");
    job.m_strLocalPath = m_dir / "out";
    job.m_hNotifyWnd = &m_wnd;
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(m_server.WaitForRequests(1));
    // Stopping the server ends the stalled transfer, and the job reports a network failure.
    m_server.Stop();
    job.WaitThread();

    std::deque<MSG> messages;
    m_wnd.GetQueue().TakeAll(messages);
    EXPECT_EQ(CheckMessages(messages, job).nResult, RESULT_NET_FAILURE);
    // A manifest job writes the path itself, which must not exist after a failure that brought no
    // body.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out"));
}

// The server-list job falls back to its fallback URL when its first attempt fails.
TEST_F(InetWorker, ServerListFallsBackOnce) {
    // m_strError keeps the first attempt's text even when the fallback succeeds: the bad-URL text
    // for ftp and for a bare file name, the HTTP status text for 404, and the default for the
    // failed TLS attempt.
    const struct {
        const char* pszName;
        std::function<std::string(const CHttpServer&)> fnFirstUrl;
        Response fallback;
        int nExpected;
        std::string strError;
        bool bFellBack;
    } cases[] = {
        {"first answers", [](const CHttpServer& s) { return s.Url("/list"); }, Response::Ok("b"),
         RESULT_OK, kDefaultError, false},
        {"ftp URL", [](const CHttpServer&) { return std::string("ftp://127.0.0.1/list"); },
         Response::Ok("b"), RESULT_OK, ResultCodeText(RESULT_BAD_URL), true},
        {"not a URL", [](const CHttpServer&) { return std::string("Serverlist.txt"); },
         Response::Ok("b"), RESULT_OK, ResultCodeText(RESULT_BAD_URL), true},
        {"https to a plain server",
         [](const CHttpServer& s) {
             return "https://127.0.0.1:" + std::to_string(s.Port()) + "/list";
         },
         Response::Ok("b"), RESULT_OK, kDefaultError, true},
        {"404", [](const CHttpServer& s) { return s.Url("/missing"); }, Response::Ok("b"),
         RESULT_OK, ResultCodeText(RESULT_HTTP_STATUS), true},
        {"fallback fails too", [](const CHttpServer& s) { return s.Url("/missing"); },
         Response::Status(500), RESULT_HTTP_STATUS, ResultCodeText(RESULT_HTTP_STATUS), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CHttpServer server;
        server.SetRoute("/list", Response::Ok("a"));
        server.SetRoute("/fallback", c.fallback);
        CInetFile job;
        job.m_nKind = JOB_SERVER_LIST;
        job.m_strURL = c.fnFirstUrl(server);
        job.m_strFallbackURL = server.Url("/fallback");
        job.m_strLocalPath = m_dir / "list.txt";
        // Kept for comparison with m_strURL, which the fallback overwrites.
        const std::string strFirstUrl = job.m_strURL;
        const CJobOutcome outcome = RunJob(job, m_wnd);

        EXPECT_EQ(outcome.nResult, c.nExpected);
        EXPECT_EQ(outcome.nDone, 1u);
        EXPECT_EQ(job.m_strError, c.strError);
        EXPECT_EQ(job.m_strURL, c.bFellBack ? server.Url("/fallback") : strFirstUrl);
        // The fallback is requested at most once, and only after the first attempt has failed.
        EXPECT_EQ(server.RequestsFor("/fallback").size(), c.bFellBack ? 1u : 0u);
        if (c.nExpected == RESULT_OK) {
            // The file holds whichever answer succeeded: "a" from /list or "b" from /fallback.
            EXPECT_EQ(ReadWholeFile(m_dir / "list.txt"), c.bFellBack ? "b" : "a");
        }
    }
}

}  // namespace
