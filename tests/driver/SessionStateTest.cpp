// The dialog's counters, status line, log and progress display, and the file installer, driven
// directly (no session running).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "app/PellwickClientApp.h"
#include "download/InetFile.h"
#include "driver/FakeServices.h"
#include "driver/PellwickClientDlg.h"
#include "support/TempDir.h"

namespace {

// Members are built in declaration order, so the temp directory, app and fake services exist
// before the dialog that is constructed from them; the dialog's root, windows and system32 paths
// all lie under the temp directory.
class SessionState : public ::testing::Test {
  protected:
    CTempDir m_dir;
    CPellwickClientApp m_app;
    CFakeServices m_services;
    CPellwickClientDlg m_dlg{m_app, m_services, m_dir.Path(), m_dir / "windows",
                             m_dir / "system32"};
};

TEST_F(SessionState, NewDialogShowsNothingLeft) {
    EXPECT_EQ(m_dlg.FormatRemaining(), "还剩: 0个文件, 还剩: 0 KB");
    // A fresh dialog allows five jobs at once and has none running.
    EXPECT_EQ(m_dlg.m_nMaxRunning, 5u);
    EXPECT_EQ(m_dlg.m_nRunning, 0u);
    EXPECT_TRUE(m_dlg.m_strStatus.empty());
}

TEST_F(SessionState, RemainingKilobytesRoundEachOperandDownAndNeverGoBelowZero) {
    // Each operand is divided by 1024 before subtracting. For example, 10240/1024 = 10 and
    // 1023/1024 = 0 give 10, while 1024/1024 = 1 gives 9. For the fourth case, 5000/1024 = 4
    // exceeds 1024/1024 = 1, so the result clamps at 0. 0xFFFFFFFF/1024 = 4194303.
    struct Case {
        std::uint32_t nFiles, nTotal, nDone;
        const char* szExpected;
    } const cases[] = {
        {3, 10240, 1023, "还剩: 3个文件, 还剩: 10 KB"},
        {3, 10240, 1024, "还剩: 3个文件, 还剩: 9 KB"},
        {1, 1023, 0, "还剩: 1个文件, 还剩: 0 KB"},
        {0, 1024, 5000, "还剩: 0个文件, 还剩: 0 KB"},
        {7, 0xFFFFFFFFu, 0, "还剩: 7个文件, 还剩: 4194303 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szExpected);
        m_dlg.m_nFilesLeft = c.nFiles;
        m_dlg.m_dwTotalBytes = c.nTotal;
        m_dlg.m_dwTotalDone = c.nDone;
        EXPECT_EQ(m_dlg.FormatRemaining(), c.szExpected);
    }
}

TEST_F(SessionState, StatusGoesToTheLineAndToTheLogWithTimeAndCode) {
    // The text holds printf-style markers but is expected verbatim in the log, so SetStatus must
    // not format it; the second argument becomes the log item's data.
    m_dlg.SetStatus("100% 完成 %s %u", 7);
    m_dlg.SetStatus("second", 0);
    EXPECT_EQ(m_dlg.m_strStatus, "second");
    ASSERT_EQ(m_dlg.m_listLog.GetCount(), 2);
    std::string strLine;
    m_dlg.m_listLog.GetText(0, strLine);
    // "hh:mm:ss " then the text as given.
    ASSERT_GT(strLine.size(), 9u);
    // Positions 0-1, 3-4 and 6-7 hold the two-digit hours, minutes and seconds; 2 and 5 are colons
    // and 8 is the space, so the status text starts at 9.
    for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(strLine[i]))) << strLine;
    }
    EXPECT_EQ(strLine.substr(2, 1) + strLine.substr(5, 1) + strLine.substr(8, 1), ":: ");
    EXPECT_EQ(strLine.substr(9), "100% 完成 %s %u");
    EXPECT_EQ(m_dlg.m_listLog.GetItemData(0), 7u);
    // The newest line is selected, so the list follows the log.
    EXPECT_EQ(m_dlg.m_listLog.GetCurSel(), 1);
}

// A job as a worker leaves it while progress messages are handled.
std::unique_ptr<CInetFile> JobAt(int nKind, std::uint32_t nLength, std::uint32_t nBytesDone) {
    // Only kind, length and bytes done are set; OnDownloadProgress reaches them through the lParam
    // pointer.
    auto pJob = std::make_unique<CInetFile>();
    pJob->m_nKind = nKind;
    pJob->m_dwLength = nLength;
    pJob->m_dwBytesDone = nBytesDone;
    return pJob;
}

TEST_F(SessionState, ProgressMovesTheBarsAsTheJobKindAndLengthsSay) {
    // Server-list and manifest chunks, and a null job, move no bar and add nothing to the total.
    // File bar = done*100/length, so 1024 of 2048 gives 50, and 99999999 of 100000000 gives 99,
    // which needs wider than 32-bit arithmetic. Total bar = total done*100/total bytes, so 300 of
    // 1000 gives 30; a zero length or zero total leaves that bar at 0, and 300 of 100 clamps at
    // 100.
    struct Case {
        const char* szName;
        int nKind;
        std::uint32_t nLength, nBytesDone, nTotalBytes, nChunk;
        bool bNullJob;
        int nFilePos, nTotalPos;
        std::uint32_t nTotalDone;
    } const cases[] = {
        {"null job", JOB_FILE, 100, 50, 100, 50, true, 0, 0, 0},
        {"server list", JOB_SERVER_LIST, 0, 512, 100, 512, false, 0, 0, 0},
        {"manifest", JOB_MANIFEST, 0, 1024, 100, 1024, false, 0, 0, 0},
        {"file without length", JOB_FILE, 0, 300, 1000, 300, false, 0, 30, 300},
        {"no total yet", JOB_FILE, 1000, 500, 0, 500, false, 50, 0, 500},
        {"half of both", JOB_FILE, 2048, 1024, 2048, 1024, false, 50, 50, 1024},
        {"large file, no overflow", JOB_FILE, 100000000, 99999999, 100000000, 1024, false, 99, 0,
         1024},
        {"more than announced", JOB_FILE, 100, 300, 100, 300, false, 100, 100, 300},
    };
    // Bars and total done are reset for each case, so only this one message's effect is measured.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_dlg.m_progressFile.SetPos(0);
        m_dlg.m_progressTotal.SetPos(0);
        m_dlg.m_dwTotalDone = 0;
        m_dlg.m_dwTotalBytes = c.nTotalBytes;
        auto pJob = JobAt(c.nKind, c.nLength, c.nBytesDone);
        // As a worker posts it, the low word is the chunk size and the high word the job kind; a
        // zero lParam stands for a message without a job.
        m_dlg.OnDownloadProgress(MAKEWPARAM(c.nChunk, static_cast<std::uint32_t>(c.nKind)),
                                 c.bNullJob ? 0 : reinterpret_cast<LPARAM>(pJob.get()));
        EXPECT_EQ(m_dlg.m_progressFile.GetPos(), c.nFilePos);
        EXPECT_EQ(m_dlg.m_progressTotal.GetPos(), c.nTotalPos);
        EXPECT_EQ(m_dlg.m_dwTotalDone, c.nTotalDone);
    }
}

TEST_F(SessionState, FileBarRisesSteadilyOverAHundredMillionBytes) {
    m_dlg.m_progressFile.SetRange(0, 100);
    auto pJob = JobAt(JOB_FILE, 100000000, 0);
    int nLast = 0;
    // Stepping in 1024-byte chunks, the most a worker posts, takes 97,657 messages; the bar may
    // never move back and must end at exactly 100.
    for (std::uint32_t nDone = 0; nDone < 100000000;) {
        const std::uint32_t nChunk = std::min<std::uint32_t>(1024, 100000000 - nDone);
        nDone += nChunk;
        pJob->m_dwBytesDone = nDone;
        m_dlg.OnDownloadProgress(MAKEWPARAM(nChunk, JOB_FILE),
                                 reinterpret_cast<LPARAM>(pJob.get()));
        ASSERT_GE(m_dlg.m_progressFile.GetPos(), nLast);
        nLast = m_dlg.m_progressFile.GetPos();
    }
    EXPECT_EQ(nLast, 100);
}

// The repeated call shows an existing chain is accepted, a trailing slash still creates x, and a
// regular file in the chain stops creation of anything beneath it.
TEST(CreateDirectoryChain, CreatesEveryMissingParentAndLeavesExistingOnes) {
    CTempDir dir;
    CreateDirectoryChain(dir / "a/b/c");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    CreateDirectoryChain(dir / "a/b/c");
    CreateDirectoryChain(dir / "x/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x"));
    dir.Write("file", "");
    CreateDirectoryChain(dir / "file/sub");
    EXPECT_FALSE(std::filesystem::exists(dir / "file/sub"));
}

TEST_F(SessionState, InstallRenamesTheDownloadThenRunsAndRegistersAsAsked) {
    struct Case {
        const char* szName;
        bool bDownloadThere, bExecute, bRegister;
        const char* szParameters;
        const char* szStatus;
        std::vector<std::string> started;  // with %T for the target path
    } const cases[] = {
        {"plain", true, false, false, "", "下载文件成功 [a b.dll]", {}},
        {"run with parameters", true, true, false, "/q", "下载文件成功 [a b.dll]", {"%T|/q|"}},
        {"register", true, false, true, "", "下载文件成功 [a b.dll]", {"regsvr32|/s \"%T\"|"}},
        {"both: run first",
         true,
         true,
         true,
         "",
         "下载文件成功 [a b.dll]",
         {"%T||", "regsvr32|/s \"%T\"|"}},
        {"download gone", false, true, true, "", "重命名文件失败 [a b.dll]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // The space in both the folder and the file name shows the target is quoted inside the
        // register parameters but passed unquoted as the file to run.
        const std::string strTarget = m_dir / "sub dir/a b.dll";
        // Removing the folder first leaves no target or download from the previous case.
        std::filesystem::remove_all(m_dir / "sub dir");
        if (c.bDownloadThere) {
            // The download sits beside the target with a .update suffix; InstallFile renames it
            // onto the target before running or registering.
            m_dir.Write("sub dir/a b.dll.update", "new");
        }
        m_services.m_started.clear();
        CInetFile job;
        job.m_strLocalPath = strTarget;
        job.m_strFileName = "a b.dll";
        job.m_bExecute = c.bExecute;
        job.m_bRegister = c.bRegister;
        job.m_strExecutePar = c.szParameters;
        m_dlg.InstallFile(&job);
        EXPECT_EQ(m_dlg.m_strStatus, c.szStatus);
        std::vector<std::string> expected;
        for (std::string s : c.started) {
            // Only the first %T is replaced; each expected entry holds one.
            s.replace(s.find("%T"), 2, strTarget);
            expected.push_back(s);
        }
        EXPECT_EQ(m_services.m_started, expected);
        // Without a download, nothing is run or registered and no target appears, so the read is
        // expected to give empty text.
        EXPECT_EQ(ReadWholeFile(strTarget), c.bDownloadThere ? "new" : "");
        // Success and failure alike are logged with item data 0.
        EXPECT_EQ(m_dlg.m_listLog.GetItemData(m_dlg.m_listLog.GetCount() - 1), 0u);
    }
}

}  // namespace
