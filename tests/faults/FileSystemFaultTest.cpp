// The install folder in states an update does not expect: a target that became a folder, a
// target in use by a running program, and whatever an earlier run (or someone else) left under
// a download's ".update" name. No file is lost or half-written, nothing outside the folder is
// written, and the launcher starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "faults/FaultSupport.h"
#include "system/UniqueFd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class BusyTarget : public CSessionTest {};

TEST_F(BusyTarget, ATargetThatBecameAFolderIsLeftAlone) {
    m_root.Write("install/x.dat/keep", "kept");
    Publish(
        {{.strName = "x.dat", .strContent = "new x"}, {.strName = "y.dat", .strContent = "new y"}});
    Run();
    // The download cannot take the folder's name; it stays beside it.
    EXPECT_TRUE(Logged("重命名文件失败 [x.dat]")) << testing::PrintToString(Statuses());
    ExpectFinished();
    ExpectTree({{"install/x.dat.update", "new x"}, {"install/y.dat", "new y"}});
}

TEST_F(BusyTarget, AFileInUseIsReplacedWhileItsUserKeepsTheOldOne) {
    // A running program started from the folder, and a file held open for reading.
    fs::copy_file("/bin/cat", Install("tool.bin"));
    chmod(Install("tool.bin").c_str(), 0755);
    m_root.Write("install/data.dat", "old data");
    int hPipe[2];
    ASSERT_EQ(pipe2(hPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hPipe[0], 0);
    std::string strTool = Install("tool.bin");
    char* argv[] = {strTool.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, strTool.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(hPipe[0]);
    CUniqueFd data(open(Install("data.dat").c_str(), O_RDONLY | O_CLOEXEC));

    const std::string strNewTool = "#!/bin/sh\necho new tool\n";
    Publish({{.strName = "tool.bin", .strContent = strNewTool},
             {.strName = "data.dat", .strContent = "new data"}});
    Run();
    ExpectFinished();
    ExpectTree({{"install/tool.bin", strNewTool}, {"install/data.dat", "new data"}});
    // The users go on with what they had.
    char buffer[16] = {};
    EXPECT_EQ(pread(data.Get(), buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::string(buffer), "old data");
    int nStatus = 0;
    EXPECT_EQ(waitpid(pid, &nStatus, WNOHANG), 0) << "the running program ended";
    close(hPipe[1]);
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

// ---- What an earlier run left under the ".update" name --------------------------------------

struct CStaleCase {
    const char* szName;
    // Puts the leftover at strUpdate; strInstall and strOutside are the two folders.
    void (*fnLeave)(const std::string& strUpdate, const std::string& strInstall,
                    const std::string& strOutside);
    bool bInstalled;  // the new file is installed (else the download fails with code 7)
};

void PrintTo(const CStaleCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

const CStaleCase kStale[] = {
    {"LongerFile",
     [](const std::string& strUpdate, const std::string&, const std::string&) {
         WriteFile(strUpdate, std::string(20000, 'g'));
     },
     true},
    {"ReadOnlyFile",
     [](const std::string& strUpdate, const std::string&, const std::string&) {
         WriteFile(strUpdate, "read-only leftover");
         chmod(strUpdate.c_str(), 0444);
     },
     true},
    {"Folder",
     [](const std::string& strUpdate, const std::string&, const std::string&) {
         WriteFile(strUpdate + "/inside", "kept");
     },
     false},
    // A link must not carry the download out of the folder.
    {"LinkToAFileOutside",
     [](const std::string& strUpdate, const std::string&, const std::string& strOutside) {
         WriteFile(strOutside + "/victim", "not ours");
         fs::create_symlink(strOutside + "/victim", strUpdate);
     },
     true},
    {"LinkToAMissingFileOutside",
     [](const std::string& strUpdate, const std::string&, const std::string& strOutside) {
         fs::create_directories(strOutside);
         fs::create_symlink(strOutside + "/created", strUpdate);
     },
     true},
    // Nor a second name of another file carry it into that file.
    {"HardLinkToAnotherFile",
     [](const std::string& strUpdate, const std::string& strInstall, const std::string&) {
         WriteFile(strInstall + "/other.dat", "another file");
         fs::create_hard_link(strInstall + "/other.dat", strUpdate);
     },
     true},
    // Nor a FIFO stop the update for ever.
    {"Fifo",
     [](const std::string& strUpdate, const std::string&, const std::string&) {
         mkfifo(strUpdate.c_str(), 0644);
     },
     true},
};

class StaleDownload : public CSessionTest, public ::testing::WithParamInterface<CStaleCase> {};

TEST_P(StaleDownload, NeitherLeaksIntoTheInstallNorReachesOutside) {
    const CStaleCase& c = GetParam();
    const std::string strNew(5000, 'n');
    m_root.Write("install/a.dat", "old a");
    c.fnLeave(Install("a.dat.update"), Install(), Outside());
    Publish(
        {{.strName = "a.dat", .strContent = strNew}, {.strName = "b.dat", .strContent = "new b"}});
    Run();
    ExpectFinished();
    if (c.bInstalled) {
        EXPECT_TRUE(Logged("下载文件成功 [a.dat]")) << testing::PrintToString(Statuses());
        ExpectTree({{"install/a.dat", strNew},
                    {"install/a.dat.update", std::nullopt},
                    {"install/b.dat", "new b"}});
    } else {
        EXPECT_TRUE(Logged("下载文件失败 [a.dat], 错误代码 [7]"))
            << testing::PrintToString(Statuses());
        ExpectTree({{"install/b.dat", "new b"}});
    }
}

INSTANTIATE_TEST_SUITE_P(Leftovers, StaleDownload, ::testing::ValuesIn(kStale),
                         [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
