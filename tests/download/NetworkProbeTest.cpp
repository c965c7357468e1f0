/*
 * Tests IsUrlReachable against a loopback HTTP server. Any HTTP answer counts as reachable,
 * whatever its status or however slowly its body arrives. A closed port, a non-HTTP scheme, a
 * string that is not a URL and a host that cannot resolve all count as unreachable. Each reachable
 * case also checks the one request the probe sends: a GET of the exact path, a single User-Agent
 * header with its exact value, and Cache-Control set to no-cache.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "download/NetworkProbe.h"
#include "support/HttpServer.h"

namespace {

using Response = CHttpServer::Response;

TEST(NetworkProbe, AnyAnswerMeansReachable) {
    // A body that would take hours to arrive: the probe reads the headers only.
    Response endless = Response::Ok(std::string(1 << 20, 'x'));
    // At one byte per 100 ms, the 1,048,576-byte body would need about 29 hours, so a prompt true
    // result shows that the body is not awaited.
    endless.nDripBytes = 1;
    endless.dripInterval = std::chrono::milliseconds(100);
    const struct {
        const char* pszName;
        Response response;
    } cases[] = {
        {"200", Response::Ok("list")},
        {"404", Response::Status(404, "missing")},
        {"302", Response::Redirect("/elsewhere")},
        {"body never ends", endless},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CHttpServer server;
        server.SetRoute("/ovrel/Serverlist.txt", c.response);
        EXPECT_TRUE(IsUrlReachable(server.Url("/ovrel/Serverlist.txt")));

        const auto requests = server.Requests();
        // Each server here is fresh, so exactly one request means the probe made no retry and
        // followed nothing.
        ASSERT_EQ(requests.size(), 1u);  // a redirect is not followed
        EXPECT_EQ(requests[0].strMethod, "GET");
        EXPECT_EQ(requests[0].strTarget, "/ovrel/Serverlist.txt");
        EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 1u);
        EXPECT_EQ(requests[0].Header("User-Agent"), "InetURL:/1.0 ");
        EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    }
}

TEST(NetworkProbe, NoAnswerMeansUnreachable) {
    std::uint16_t nClosedPort = 0;
    {
        // The server is destroyed at the end of this block, so the port it held has nothing of its
        // own listening on it when the probe connects.
        const CHttpServer server;
        nClosedPort = server.Port();
    }
    const std::string strClosed = "http://127.0.0.1:" + std::to_string(nClosedPort) + "/";
    for (const std::string& strUrl :
         {strClosed, std::string("ftp://127.0.0.1/x"), std::string("no url at all"),
          std::string("http://host.invalid/ovrel/Serverlist.txt")}) {
        SCOPED_TRACE(strUrl);
        EXPECT_FALSE(IsUrlReachable(strUrl));
    }
}

}  // namespace
