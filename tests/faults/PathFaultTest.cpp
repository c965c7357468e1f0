// Manifest paths that aim outside the install folder, that the file system cannot take, or that
// name files the updater itself depends on. Nothing is written outside the install folder, no
// file is lost, and the launcher starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "faults/FaultSupport.h"

namespace {

// "@OUT@" in a path stands for the folder beside the install folder.
std::string WithOutside(std::string str, const std::string& strOutside) {
    for (std::size_t n; (n = str.find("@OUT@")) != std::string::npos;) {
        str.replace(n, 5, strOutside);
    }
    return str;
}

struct CUnsafeCase {
    const char* szName;
    const char* szLocalPath;
    const char* szFileName;
    const char* szLogged;  // the name in the log line
};

void PrintTo(const CUnsafeCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

const CUnsafeCase kUnsafe[] = {
    {"ParentFolder", "..", "escape.dat", "escape.dat"},
    {"ParentFolderFurtherIn", "sub/../../outside", "escape.dat", "escape.dat"},
    {"ParentFolderWithBackslashes", "..\\outside", "escape.dat", "escape.dat"},
    {"AbsoluteLocalPath", "@OUT@", "escape.dat", "escape.dat"},
    {"AbsoluteLocalPathWithBackslash", "\\@OUT@", "escape.dat", "escape.dat"},
    {"DrivePrefix", "C:\\Games", "escape.dat", "escape.dat"},
    {"DrivePrefixFurtherIn", "data\\D:escape", "escape.dat", "escape.dat"},
    {"TabInLocalPath", "da\tta", "escape.dat", "escape.dat"},
    {"ParentInFileName", "", "../escape.dat", "../escape.dat"},
    {"AbsoluteFileName", "", "@OUT@/escape.dat", "@OUT@/escape.dat"},
    {"DriveInFileName", "", "C:escape.dat", "C:escape.dat"},
    {"DeleteCharacterInFileName", "", "escape\x7f.dat", "escape?.dat"},
    {"NextLineCharacterInFileName", "", "escape\xc2\x85.dat", "escape?.dat"},
    {"LineBreakInFileName", "", "escape\r.dat", "escape?.dat"},
};

class UnsafePath : public CSessionTest, public ::testing::WithParamInterface<CUnsafeCase> {};

TEST_P(UnsafePath, IsLeftOutAndNamedInTheLog) {
    const CUnsafeCase& c = GetParam();
    Publish({{.strName = WithOutside(c.szFileName, Outside()),
              .strContent = "hostile",
              .strLocalPath = WithOutside(c.szLocalPath, Outside())},
             {.strName = "ok.dat", .strContent = "fine"}});
    Run();
    EXPECT_TRUE(Logged("文件路径不安全 [" + WithOutside(c.szLogged, Outside()) + "]"))
        << testing::PrintToString(Statuses());
    EXPECT_TRUE(m_server.RequestsFor("/files/0").empty());
    ExpectFinished();
    // The tree covers the install folder's parent: nothing appeared beside it either.
    ExpectTree({{"install/ok.dat", "fine"}});
}

INSTANTIATE_TEST_SUITE_P(Paths, UnsafePath, ::testing::ValuesIn(kUnsafe),
                         [](const auto& info) { return std::string(info.param.szName); });

// ---- Names the file system cannot take ------------------------------------------------------

struct CUntakableCase {
    const char* szName;
    std::string strLocalPath;
    std::string strFileName;
    bool bOldFile;  // a file of that name is there before
};

void PrintTo(const CUntakableCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

const CUntakableCase kUntakable[] = {
    {"OverlongFileName", "", std::string(300, 'n'), false},
    // The name fits, the name of its download (".update" added) does not.
    {"NameWithoutRoomForItsDownload", "", std::string(250, 'n'), true},
    {"OverlongLocalPath",
     [] {
         std::string str;
         for (int i = 0; i < 25; ++i) {
             str += std::string(200, static_cast<char>('a' + i)) + "/";
         }
         return str;
     }(),
     "deep.dat", false},
    {"FileNameEndingInASeparator", "", "x.dat/", true},
};

class UntakablePath : public CSessionTest, public ::testing::WithParamInterface<CUntakableCase> {};

TEST_P(UntakablePath, FailsAsALocalFileErrorAndKeepsTheOldFile) {
    const CUntakableCase& c = GetParam();
    std::string strOld = c.strFileName;
    strOld.erase(strOld.find_last_not_of('/') + 1);
    if (c.bOldFile) {
        m_root.Write("install/" + strOld, "old");
    }
    Publish({{.strName = c.strFileName, .strContent = "new", .strLocalPath = c.strLocalPath},
             {.strName = "ok.dat", .strContent = "fine"}});
    Run();
    EXPECT_TRUE(Logged("下载文件失败 [" + c.strFileName + "], 错误代码 [7]"))
        << testing::PrintToString(Statuses());
    ExpectFinished();
    // Only folders may have been made on the way (as far as the system let them be made).
    CTree after = TreeOf(m_root.Path());
    for (auto it = after.begin(); it != after.end();) {
        const bool bNewFolder = !m_before.contains(it->first) && it->second == "<dir>" &&
                                !c.strLocalPath.empty() &&
                                it->first.starts_with("install/" + c.strLocalPath.substr(0, 200));
        it = bNewFolder ? after.erase(it) : std::next(it);
    }
    EXPECT_EQ(after, Changed(m_before, {{"install/ok.dat", "fine"}}));
}

INSTANTIATE_TEST_SUITE_P(Paths, UntakablePath, ::testing::ValuesIn(kUntakable),
                         [](const auto& info) { return std::string(info.param.szName); });

class FolderName : public CSessionTest {};

TEST_F(FolderName, LeavesTheFolderAsItIs) {
    // An empty name or "." names the folder itself: the download lands beside it under
    // ".update" and cannot take the folder's name; it stays for the next run to truncate.
    m_root.Write("install/sub/keep", "kept");
    Publish({{.strName = "", .strContent = "no name"},
             {.strName = ".", .strContent = "dot"},
             {.strName = "sub/.", .strContent = "sub dot"},
             {.strName = "ok.dat", .strContent = "fine"}});
    Run();
    for (const char* szName : {"", ".", "sub/."}) {
        EXPECT_TRUE(Logged("重命名文件失败 [" + std::string(szName) + "]")) << szName;
    }
    ExpectFinished();
    ExpectTree({{"install/.update", "no name"},
                {"install/..update", "dot"},
                {"install/sub/..update", "sub dot"},
                {"install/ok.dat", "fine"}});
}

// ---- Names that matter to the updater ------------------------------------------------------

class NamedFile : public CSessionTest {};

TEST_F(NamedFile, TheLauncherIsReplacedThenStarted) {
    m_root.Write("install/Tolvane.exe", "old launcher");
    Publish({{.strName = "Tolvane.exe", .strContent = "new launcher"}});
    Run();
    ExpectFinished();
    ExpectTree({{"install/Tolvane.exe", "new launcher"}});
}

TEST_F(NamedFile, TheUpdaterUnderAnotherSpellingIsStillTheUpdater) {
    // "./PellwickClient.exe" is the running executable: it is never deleted under the running
    // updater; its new copy takes over and the later jobs wait for the next start.
    m_root.Write("install/PellwickClient.exe", "old updater");
    Publish({{.strName = "PellwickClient.exe", .strContent = "new updater", .strLocalPath = "."},
             {.strName = "z.dat", .strContent = "later"}});
    Run();
    EXPECT_EQ(m_services.m_started,
              std::vector<std::string>{"process|" + Install("./PellwickClient.exe.update")});
    ExpectTree({{"install/PellwickClient.exe.update", "new updater"}});
    EXPECT_TRUE(m_server.RequestsFor("/files/1").empty());
}

TEST_F(NamedFile, TheUpdatersNewCopyThatCannotStartLeavesTheRunningUpdaterInPlace) {
    // A new copy that cannot be started (a Windows program without wine, say) must not take the
    // place of the updater that runs: the next start would find no updater that works.
    m_root.Write("install/PellwickClient.exe", "old updater");
    m_services.m_bStartProcessSucceeds = false;
    Publish({{.strName = "PellwickClient.exe", .strContent = "MZ new updater"},
             {.strName = "z.dat", .strContent = "later"}});
    Run();
    EXPECT_TRUE(Logged("删除文件失败 [PellwickClient.exe]")) << testing::PrintToString(Statuses());
    EXPECT_EQ(m_services.m_started,
              (std::vector<std::string>{"process|" + Install("PellwickClient.exe.update"),
                                        "qarv1.exe||open", "mesk1.exe||open", "tilo1.exe||open",
                                        "brun1.exe||open", "Tolvane.exe|auto|"}));
    // The copy stays beside it, where the next start removes it.
    ExpectTree(
        {{"install/PellwickClient.exe.update", "MZ new updater"}, {"install/z.dat", "later"}});
}

TEST_F(NamedFile, AnEntryNamingAnotherEntrysDownloadSettlesByTheNextStart) {
    // a.dat's download goes through "a.dat.update", which is also a published file: the first
    // run uses it up, the next brings it back. Neither file ever holds a mixture.
    Publish({{.strName = "a.dat.update", .strContent = "published update file"},
             {.strName = "a.dat", .strContent = "new a"}});
    Run();
    ExpectFinished();
    ExpectTree({{"install/a.dat", "new a"}});
    Run();
    ExpectFinished();
    ExpectTree({{"install/a.dat.update", "published update file"}});
    Run();
    EXPECT_EQ(LastStatus(), "你当前的版本是最新的");
    ExpectTree({});
}

TEST_F(NamedFile, TheSameFileTwiceEndsWithTheLaterEntryWhole) {
    m_root.Write("install/data/x.dat", "old");
    Publish({{.strName = "x.dat", .strContent = "first", .strLocalPath = "data"},
             {.strName = "x.dat", .strContent = "second", .strLocalPath = "data\\"},
             {.strName = "x.dat", .strContent = "third", .strLocalPath = "data/"}});
    Run();
    ExpectFinished();
    for (const char* szPath : {"/files/0", "/files/1", "/files/2"}) {
        EXPECT_EQ(m_server.RequestsFor(szPath).size(), 1u) << szPath;
    }
    ExpectTree({{"install/data/x.dat", "third"}});
}

}  // namespace
