// The operator's road and the player's road together: pellwick-publish writes the manifest and
// the server list of a release folder, the loopback server offers them on the build's default
// host, and the real PellwickClient.exe brings an empty install folder to the release's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "support/ClientRun.h"
#include "support/HttpServer.h"
#include "support/PeBuilder.h"

extern char** environ;

namespace {

constexpr std::uint16_t kDefaultPort = 8079;  // the build's default server-list host
constexpr const char kPublishTool[] = PELLWICK_BINARY_DIR "/tools/publish/pellwick-publish";
constexpr const char kUpToDate[] = "你当前的版本是最新的";

struct CToolRun {
    int nExitCode = -1;
    std::string strOutput;  // standard output and error together
};

// Runs a program with the arguments and waits for it; its output goes through a file in strDir.
CToolRun RunTool(const std::vector<std::string>& args, const std::string& strDir) {
    const std::string strOut = strDir + "/tool-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv = args;
    std::vector<char*> argp;
    for (std::string& s : argv) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    CToolRun run;
    pid_t pid = -1;
    int nStatus = 0;
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ) == 0 &&
        waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus)) {
        run.nExitCode = WEXITSTATUS(nStatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.strOutput = ReadWholeFile(strOut);
    return run;
}

// Every regular file below strRoot, as paths relative to it with "/" between folders.
std::set<std::string> FilesBelow(const std::string& strRoot) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), strRoot).string());
        }
    }
    return files;
}

std::string Bytes(std::size_t nSize) {
    std::string s(nSize, '\0');
    for (std::size_t i = 0; i < nSize; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    }
    return s;
}

TEST(PublishRoundTrip, APublishedReleaseBringsAnEmptyInstallFolderToIdenticalFiles) {
    ASSERT_TRUE(std::filesystem::exists(kPublishTool))
        << kPublishTool << " is missing: build the pellwick-publish target first";
    CHttpServer server(kDefaultPort);
    ASSERT_TRUE(server.IsListening()) << "port " << kDefaultPort << " is taken";

    // The release: a sub-folder, names in and outside GB2312, a space that the URL must escape,
    // an empty file, every byte value, and a Windows program that carries a version.
    CTempDir release;
    release.Write("readme.txt", "Pellwick release notes\r\n");
    release.Write("data/maps/地图.dat", Bytes(70000));
    release.Write("한.dat", "outside GB2312");
    release.Write("save games/slot 1.sav", "slot");
    release.Write("empty.cfg", "");
    release.Write("bin/engine.dll", BuildPeWithVersion(2, 3, 40, 5));

    CTempDir site;
    std::filesystem::create_directories(site / "ovrel");
    const CToolRun publish =
        RunTool({kPublishTool, release.Path(), server.Url("/release/"), "-o", site / "manifest.xml",
                 "--server-list", site / "ovrel/Serverlist.txt", "--server",
                 "主服务器=" + server.Url("/manifest.xml")},
                site.Path());
    ASSERT_EQ(publish.nExitCode, 0) << publish.strOutput;
    server.ServeDirectory("/release/", release.Path());
    server.ServeDirectory("/", site.Path());

    CClientInstall install;
    const std::set<std::string> before = FilesBelow(install.Dir().Path());
    const std::string strListUrl = server.Url("/ovrel/Serverlist.txt");

    const auto first = install.Run({strListUrl, "auto"});
    ASSERT_EQ(first.nExitCode, 0) << first.strStderr;
    // Detached programs report in whatever order they get to run.
    std::vector<std::string> starts = install.WaitForStarts(5);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::string>{"Tolvane.exe auto", "brun1.exe", "mesk1.exe",
                                                "qarv1.exe", "tilo1.exe"}))
        << first.strStderr;

    // The folder holds exactly its own programs and the release, byte for byte: no ".update"
    // leftovers, nothing else.
    const std::set<std::string> released = FilesBelow(release.Path());
    std::set<std::string> expected = before;
    expected.insert(released.begin(), released.end());
    EXPECT_EQ(FilesBelow(install.Dir().Path()), expected) << first.strStderr;
    for (const std::string& strName : released) {
        SCOPED_TRACE(strName);
        EXPECT_TRUE(ReadWholeFile(install.Path(strName)) == ReadWholeFile(release / strName))
            << "differs from the release";
    }
    const std::size_t nRequestsBefore = server.Requests().size();

    // A second run finds nothing to do: it hands over to the launcher and fetches no file.
    const auto second = install.Run({strListUrl, "auto"});
    EXPECT_EQ(second.nExitCode, 0);
    EXPECT_NE(second.strStderr.find(kUpToDate), std::string::npos) << second.strStderr;
    EXPECT_EQ(install.WaitForStarts(6).back(), "Tolvane.exe auto") << second.strStderr;
    const std::vector<CHttpServer::Request> requests = server.Requests();
    for (std::size_t i = nRequestsBefore; i < requests.size(); ++i) {
        EXPECT_NE(requests[i].strTarget.rfind("/release/", 0), 0u)
            << "fetched " << requests[i].strTarget;
    }
    EXPECT_EQ(FilesBelow(install.Dir().Path()), expected);
}

}  // namespace
