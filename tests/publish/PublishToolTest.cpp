// The command line of pellwick-publish: in-process through PublishMain, and the built executable
// itself for its exit codes, output streams and an unreadable file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "Publish.h"
#include "manifest/UpdateFiles.h"
#include "support/TempDir.h"

namespace {

// The path of the built executable, from a build setting; the PublishExecutable tests run it as a
// separate process.
constexpr const char kTool[] = PELLWICK_BINARY_DIR "/tools/publish/pellwick-publish";

struct CToolRun {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// The program name goes in as argv[0], and argv ends in a null pointer. The pointers point into
// vecArgs, which is taken by value and so lives through the call. Both streams are caught in
// memory.
CToolRun RunMain(std::vector<std::string> vecArgs) {
    vecArgs.insert(vecArgs.begin(), "pellwick-publish");
    std::vector<char*> vecArgv;
    for (std::string& str : vecArgs) {
        vecArgv.push_back(str.data());
    }
    vecArgv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    CToolRun run;
    run.nExit = PublishMain(static_cast<int>(vecArgs.size()), vecArgv.data(), out, err);
    run.strOut = out.str();
    run.strErr = err.str();
    return run;
}

// Runs the executable with its output streams in files of dir; as the user nobody when asked.
// Exit 126 means the child could not become nobody.
CToolRun RunExecutable(const CTempDir& dir, std::vector<std::string> vecArgs,
                       bool bAsNobody = false) {
    vecArgs.insert(vecArgs.begin(), kTool);
    std::vector<char*> vecArgv;
    for (std::string& str : vecArgs) {
        vecArgv.push_back(str.data());
    }
    vecArgv.push_back(nullptr);
    const std::string strOutPath = dir / "stdout";
    const std::string strErrPath = dir / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        const int hOut = open(strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int hErr = open(strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // 127 marks a failure to redirect the streams or to start the program, apart from the
        // tool's own codes 0, 1 and 2.
        if (hOut < 0 || hErr < 0 || dup2(hOut, 1) < 0 || dup2(hErr, 2) < 0) {
            _exit(127);
        }
        // Supplementary groups and the group are dropped before the user, because after setuid the
        // child could no longer change them.
        if (bAsNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        execv(vecArgv[0], vecArgv.data());
        _exit(127);
    }
    CToolRun run;
    int nStatus = 0;
    // nExit stays -1 if fork or waitpid fails or the child ends by a signal.
    if (pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus)) {
        run.nExit = WEXITSTATUS(nStatus);
    }
    run.strOut = ReadWholeFile(strOutPath);
    run.strErr = ReadWholeFile(strErrPath);
    return run;
}

// Each case must exit with PUBLISH_USAGE, print nothing to stdout, write one error line plus the
// help hint to stderr, and leave no manifest behind.
TEST(PublishCommandLine, UsageErrorsExitWithTwoAndWriteNothing) {
    struct {
        std::vector<std::string> vecArgs;
        const char* pszMessage;
    } const kCases[] = {
        {{}, "expected RELEASE_DIR and BASE_URL"},
        {{"REL", "http://h/"}, "missing --output (-o) MANIFEST"},
        {{"REL", "http://h/", "-o", "OUT", "--bogus"}, "unrecognized option '--bogus'"},
        {{"-q", "REL", "http://h/", "-o", "OUT"}, "invalid option -- 'q'"},
        {{"REL", "http://h/", "-o", "OUT", "--run"}, "option '--run' requires an argument"},
        {{"REL", "http://h/", "-o", "OUT", "--server", "x"}, "--server needs NAME=URL, not 'x'"},
        {{"REL", "http://h/", "c", "-o", "OUT"}, "unexpected argument 'c'"},
        {{"REL", "http://h/", "-o", "OUT", "-x", "[x"},
         "--exclude: pattern '[x' has an unclosed '['"},
        {{"REL", "h/", "-o", "OUT"}, "base URL 'h/' must start with http:// or https://"},
    };
    CTempDir dir;
    dir.Write("rel/a.txt", "a");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszMessage);
        std::vector<std::string> vecArgs = c.vecArgs;
        for (std::string& str : vecArgs) {
            // REL and OUT stand for the release folder and a manifest path inside the temporary
            // directory.
            str = str == "REL" ? dir / "rel" : str == "OUT" ? dir / "m.xml" : str;
        }
        const CToolRun run = RunMain(vecArgs);
        EXPECT_EQ(run.nExit, PUBLISH_USAGE);
        EXPECT_EQ(run.strOut, "");
        EXPECT_EQ(run.strErr, std::string("pellwick-publish: ") + c.pszMessage +
                                  "\nTry 'pellwick-publish --help' for more information.\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "m.xml"));
    }
}

TEST(PublishCommandLine, HelpVersionAndSummary) {
    const CToolRun help = RunMain({"--help"});
    EXPECT_EQ(help.nExit, PUBLISH_OK);
    // rfind from position 0 only checks that the help text starts with the usage line.
    EXPECT_EQ(help.strOut.rfind("Usage: pellwick-publish [OPTIONS] RELEASE_DIR BASE_URL -o", 0),
              0u);
    EXPECT_EQ(help.strErr, "");

    const CToolRun version = RunMain({"-V"});
    EXPECT_EQ(version.nExit, PUBLISH_OK);
    EXPECT_EQ(version.strOut, std::string("pellwick-publish ") + pellwick::kVersion + "\n");

    CTempDir dir;
    dir.Write("rel/a.exe", "abc");
    dir.Write("rel/b/c.txt", "def");
    // The server URL holds '=' and the run parameters hold ':'. Splitting NAME=URL at the first
    // '=' and PATTERN:PARAMETERS at the first ':' keeps both intact.
    const CToolRun run =
        RunMain({dir / "rel", "http://h/", "-o", dir / "m.xml", "--server-list", dir / "s.txt",
                 "--server", "\xE7\x94\xB5\xE4\xBF\xA1=http://h/m.xml?a=b", "--run", "*.exe:-a:b"});
    ASSERT_EQ(run.nExit, PUBLISH_OK) << run.strErr;
    // The summary goes to stdout: two files, 3 + 3 = 6 bytes, and both output paths.
    EXPECT_EQ(run.strOut, "pellwick-publish: 2 files, 6 bytes, manifest '" + dir / "m.xml" +
                              "', server list '" + dir / "s.txt" + "'\n");
    EXPECT_EQ(run.strErr, "");
    // The server name is written in the code page, followed by the URL and CRLF.
    EXPECT_EQ(ReadWholeFile(dir / "s.txt"), "\xB5\xE7\xD0\xC5|http://h/m.xml?a=b\r\n");
    CUpdateFiles files("/game", "/win", "/sys");
    ASSERT_TRUE(files.Load(dir / "m.xml"));
    // a.exe comes first in byte order, before b/c.txt, and it is the one matched by --run.
    std::unique_ptr<CUpdateFile> pFirst(files.PopFirst());
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(pFirst->m_strFileName, "a.exe");
    EXPECT_TRUE(pFirst->m_bExecute);
    EXPECT_EQ(pFirst->m_strExecutePar, "-a:b");
}

TEST(PublishExecutable, PublishesAndReports) {
    CTempDir dir;
    dir.Write("rel/a.txt", "abc");
    const CToolRun version = RunExecutable(dir, {"--version"});
    EXPECT_EQ(version.nExit, 0);
    EXPECT_EQ(version.strOut, std::string("pellwick-publish ") + pellwick::kVersion + "\n");

    // -v sends one line per file to stderr while the summary goes to stdout, with "1 file" in the
    // singular.
    const CToolRun run =
        RunExecutable(dir, {"-v", dir / "rel", "http://h/", "-o", dir / "rel/manifest.xml"});
    EXPECT_EQ(run.nExit, 0) << run.strErr;
    EXPECT_EQ(run.strOut,
              "pellwick-publish: 1 file, 3 bytes, manifest '" + dir / "rel/manifest.xml" + "'\n");
    EXPECT_EQ(run.strErr, "a.txt: 3 bytes, MD5 900150983CD24FB0D6963F7D28E17F72\n");
    EXPECT_NE(ReadWholeFile(dir / "rel/manifest.xml").find("filenum=\"1\""), std::string::npos);

    const CToolRun bad = RunExecutable(dir, {"--frobnicate"});
    // The built program also exits with 2 on a usage error.
    EXPECT_EQ(bad.nExit, 2);
    EXPECT_EQ(bad.strOut, "");
    EXPECT_EQ(bad.strErr.rfind("pellwick-publish: unrecognized option '--frobnicate'\n", 0), 0u);
}

TEST(PublishExecutable, UnreadableFileFailsWithTheReasonAndKeepsTheOldManifest) {
    CTempDir dir;
    dir.Write("rel/a.txt", "a");
    const std::string strLocked = dir.Write("rel/x/y.dat", "secret");
    dir.Write("out/manifest.xml", "old manifest");
    // Root reads anything; the tool then runs as nobody, who must reach the folders.
    const bool bAsNobody = geteuid() == 0;
    for (const std::string& str : {dir.Path(), dir / "out"}) {
        ASSERT_EQ(chmod(str.c_str(), 0777), 0);
    }
    // Mode 0 keeps every user but root from reading the file.
    ASSERT_EQ(chmod(strLocked.c_str(), 0), 0);

    const CToolRun run =
        RunExecutable(dir, {dir / "rel", "http://h/", "-o", dir / "out/manifest.xml"}, bAsNobody);
    if (run.nExit == 126) {
        GTEST_SKIP() << "cannot run as nobody here";
    }
    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.strOut, "");
    // The whole of stderr is this one line, naming the file and the system's reason.
    EXPECT_EQ(run.strErr, "pellwick-publish: cannot read '" + strLocked + "': Permission denied\n");
    EXPECT_EQ(ReadWholeFile(dir / "out/manifest.xml"), "old manifest");
    // Only the old manifest remains in out; no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
