/*
 * Tests the file helpers on a real temporary directory. It covers renames with and without
 * replacing, copying content and mode, and creating temp files under TMPDIR. It also covers write
 * times in Windows ticks and telling programs apart by their first bytes. Small helpers read modes
 * and existence through stat, and CScopedEnv changes one environment variable for one scope.
 */
#include "system/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "support/TempDir.h"

namespace {

// Keeps the permission, setuid, setgid and sticky bits and masks off the file type.
std::uint32_t ModeOf(const std::string& strPath) {
    struct stat st {};
    EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 07777;
}

bool Exists(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0;
}

// Sets an environment variable for one scope and puts the old value back.
class CScopedEnv {
  public:
    // An unset variable stays an empty optional, so the destructor unsets it again instead of
    // setting it to an empty string.
    CScopedEnv(const char* szName, const std::string& strValue) : m_strName(szName) {
        if (const char* szOld = std::getenv(szName)) {
            m_strOld = szOld;
        }
        ::setenv(szName, strValue.c_str(), 1);
    }
    ~CScopedEnv() {
        if (m_strOld) {
            ::setenv(m_strName.c_str(), m_strOld->c_str(), 1);
        } else {
            ::unsetenv(m_strName.c_str());
        }
    }

  private:
    std::string m_strName;
    std::optional<std::string> m_strOld;
};

TEST(RenameNoReplace, RefusesAnExistingTargetAndKeepsBothFiles) {
    CTempDir dir;
    const std::string strFrom = dir.Write("a.update", "new");
    const std::string strTo = dir.Write("a", "old");

    EXPECT_FALSE(RenameNoReplace(strFrom, strTo));
    EXPECT_EQ(ReadWholeFile(strFrom), "new");
    EXPECT_EQ(ReadWholeFile(strTo), "old");
}

TEST(RenameNoReplace, MovesToAFreeName) {
    CTempDir dir;
    const std::string strFrom = dir.Write("a.update", "new");

    EXPECT_TRUE(RenameNoReplace(strFrom, dir / "a"));
    EXPECT_FALSE(Exists(strFrom));
    EXPECT_EQ(ReadWholeFile(dir / "a"), "new");
    // A missing source fails.
    EXPECT_FALSE(RenameNoReplace(dir / "missing", dir / "b"));
}

TEST(RenameReplace, ReplacesTheTarget) {
    CTempDir dir;
    const std::string strFrom = dir.Write("a.update", "new");
    const std::string strTo = dir.Write("a", "old content");

    EXPECT_TRUE(RenameReplace(strFrom, strTo));
    EXPECT_FALSE(Exists(strFrom));
    EXPECT_EQ(ReadWholeFile(strTo), "new");
}

// The 200 KiB + 7 byte source goes over a longer 300 KiB target, so equal content shows the target
// was truncated. The existing target's mode 0600 must also become 0751.
TEST(CopyFileTo, CopiesContentAndModeOverALongerFile) {
    CTempDir dir;
    const std::string strContent(200 * 1024 + 7, 'x');
    const std::string strFrom = dir.Write("from", strContent);
    ASSERT_EQ(::chmod(strFrom.c_str(), 0751), 0);
    const std::string strTo = dir.Write("to", std::string(300 * 1024, 'o'));
    ASSERT_EQ(::chmod(strTo.c_str(), 0600), 0);

    EXPECT_TRUE(CopyFileTo(strFrom, strTo));
    EXPECT_EQ(ReadWholeFile(strTo), strContent);
    EXPECT_EQ(ModeOf(strTo), 0751u);

    EXPECT_TRUE(CopyFileTo(strFrom, dir / "new"));
    EXPECT_EQ(ReadWholeFile(dir / "new"), strContent);
    EXPECT_EQ(ModeOf(dir / "new"), 0751u);
}

TEST(CopyFileTo, FailsWithoutHarm) {
    CTempDir dir;
    const std::string strFrom = dir.Write("from", "content");

    // Onto itself, also under another name: the source must not be truncated.
    ASSERT_EQ(::link(strFrom.c_str(), (dir / "alias").c_str()), 0);
    // The hard link shares the source's inode, so the alias case fails only if CopyFileTo compares
    // the files themselves rather than their names.
    EXPECT_FALSE(CopyFileTo(strFrom, strFrom));
    EXPECT_FALSE(CopyFileTo(strFrom, dir / "alias"));
    EXPECT_EQ(ReadWholeFile(strFrom), "content");

    EXPECT_FALSE(CopyFileTo(dir / "missing", dir / "to"));
    EXPECT_FALSE(Exists(dir / "to"));
    // A directory as the source fails and leaves no target behind.
    EXPECT_FALSE(CopyFileTo(dir.Path(), dir / "to"));
    EXPECT_FALSE(Exists(dir / "to"));
}

TEST(MakeTempFile, CreatesAnEmptyFileWithThePrefixInTmpdir) {
    CTempDir dir;
    // With or without a trailing slash, the name must be TMPDIR's path, "/Xml" and exactly six
    // more characters, with no doubled slash.
    for (const std::string& strTmpDir : {dir.Path(), dir.Path() + "/"}) {
        SCOPED_TRACE(strTmpDir);
        CScopedEnv env("TMPDIR", strTmpDir);
        std::string strFirst;
        std::string strSecond;
        ASSERT_TRUE(MakeTempFile("Xml", strFirst));
        ASSERT_TRUE(MakeTempFile("Xml", strSecond));

        const std::string strStart = dir.Path() + "/Xml";
        for (const std::string& strPath : {strFirst, strSecond}) {
            EXPECT_EQ(strPath.substr(0, strStart.size()), strStart);
            EXPECT_EQ(strPath.size(), strStart.size() + 6);
            struct stat st {};
            ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
        }
        EXPECT_NE(strFirst, strSecond);
    }
    // A TMPDIR that does not exist makes creation fail.
    CScopedEnv env("TMPDIR", dir / "missing");
    std::string strPath;
    EXPECT_FALSE(MakeTempFile("Xml", strPath));
}

TEST(GetLastWriteTime, CountsHundredNanosecondsSince1601) {
    struct SCase {
        const char* szName;
        timespec mtime;
        std::uint64_t nTicks;
    };
    // Ticks are (seconds + 11644473600) x 10^7 + nanoseconds / 100. For 981173106 s and 700000000
    // ns that gives 126256467067000000; the extra 99 ns are under one tick and are dropped.
    const SCase cases[] = {
        {"unix epoch", {0, 0}, 116444736000000000ull},
        {"2001-02-03 04:05:06.7 UTC", {981173106, 700000000}, 126256467067000000ull},
        {"sub-tick nanoseconds drop", {981173106, 700000099}, 126256467067000000ull},
    };
    CTempDir dir;
    const std::string strPath = dir.Write("f", "x");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const timespec times[2] = {c.mtime, c.mtime};
        // Sets access and modification time alike; only the modification time is read back.
        ASSERT_EQ(::utimensat(AT_FDCWD, strPath.c_str(), times, 0), 0);
        FILETIME ft;
        ASSERT_EQ(GetLastWriteTime(strPath, ft), S_OK);
        EXPECT_EQ(FileTimeToU64(ft), c.nTicks);
    }
    FILETIME ft;
    EXPECT_EQ(GetLastWriteTime(dir / "missing", ft), HResultFromErrno(ENOENT));
}

TEST(FileKind, RecognisesNativeAndWindowsProgramsByTheirStart) {
    struct SCase {
        const char* szName;
        std::string strContent;
        bool bNative;
        bool bPe;
    };
    // ELF needs all four magic bytes, a script only "#!", and a PE file an upper-case "MZ".
    // Anything shorter, and the empty file, is neither.
    const SCase cases[] = {
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01",
                     6),
         true, false},
        {"elf magic only",
         "\x7f"
         "ELF",
         true, false},
        {"cut elf magic",
         "\x7f"
         "EL",
         false, false},
        {"script", "#!/bin/sh\n", true, false},
        {"bare shebang", "#!", true, false},
        {"comment", "# not a script", false, false},
        {"pe", std::string("MZ\x90\0", 4), false, true},
        {"lower-case mz", "mz", false, false},
        {"text", "hello", false, false},
        {"empty", "", false, false},
    };
    CTempDir dir;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::string strPath = dir.Write(c.szName, c.strContent);
        EXPECT_EQ(IsNativeExecutable(strPath), c.bNative);
        EXPECT_EQ(IsPeFile(strPath), c.bPe);
    }
    // A missing path and a directory count as neither kind.
    for (const std::string& strPath : {dir / "missing", dir.Path()}) {
        SCOPED_TRACE(strPath);
        EXPECT_FALSE(IsNativeExecutable(strPath));
        EXPECT_FALSE(IsPeFile(strPath));
    }
}

}  // namespace
