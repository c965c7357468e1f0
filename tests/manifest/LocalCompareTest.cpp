// The decision whether a local file needs an update: presence, length, digest and age (version
// text, or file time when the manifest names no version), on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "ManifestTestSupport.h"
#include "manifest/ManifestText.h"
#include "manifest/UpdateFile.h"
#include "support/PeBuilder.h"
#include "support/TempDir.h"
#include "system/Md5.h"

namespace {

// Every local file is stamped with this time, so the manifest dates below can sit exactly one tick
// either side of it.
constexpr std::time_t kLocalTime = 1600000000;  // every local file's modification time
// This is the same moment in the tick units that m_ftFileDate carries, which lets ManifestTicks
// offset it by a single tick.
const std::uint64_t kLocalTicks = TicksOfUnixSeconds(kLocalTime);

enum class ELocal { Missing, Directory, Plain, PeNoVersion, Pe1090, Pe10100, Pe2000 };
enum class EDigest { Upper, Lower, Other };
enum class EDate { Zero, Earlier, Equal, Later };  // the manifest's date against the local one

struct CCompareCase {
    const char* pszName;
    ELocal eLocal;
    const char* pszVersion;  // the manifest's FileVersion
    EDigest eDigest;
    // Added to the local content's size to make the manifest length; 1 makes the two lengths
    // differ.
    int nLengthDelta;
    EDate eDate;
    bool bForceOverwrite;
    // Sets m_bNeedUpdate before the check, to show that an earlier flag is never cleared by it.
    bool bAlreadyFlagged;
    bool bExpected;
};

std::string LocalContent(ELocal eLocal) {
    switch (eLocal) {
        case ELocal::Plain:
            return "abc";
        case ELocal::PeNoVersion:
            return BuildPeWithoutVersion();
        case ELocal::Pe1090:
            return BuildPeWithVersion(1, 0, 9, 0);
        case ELocal::Pe10100:
            return BuildPeWithVersion(1, 0, 10, 0);
        case ELocal::Pe2000:
            return BuildPeWithVersion(2, 0, 0, 0);
        default:
            return std::string();
    }
}

// Zero is a manifest carrying a date of 0. The other values are one tick before, at, or after the
// local file's time.
std::uint64_t ManifestTicks(EDate eDate) {
    switch (eDate) {
        case EDate::Zero:
            return 0;
        case EDate::Earlier:
            return kLocalTicks - 1;
        case EDate::Equal:
            return kLocalTicks;
        case EDate::Later:
            return kLocalTicks + 1;
    }
    // Reached only for a value outside the four enumerators; it keeps every path returning.
    return 0;
}

TEST(LocalCompareTest, DecidesByPresenceLengthDigestAndAge) {
    using L = ELocal;
    using D = EDigest;
    using T = EDate;
    const CCompareCase cases[] = {
        {"no local file", L::Missing, "", D::Upper, 0, T::Zero, false, false, true},
        {"a directory", L::Directory, "", D::Upper, 0, T::Zero, false, false, true},
        {"equal, no version, both dates 0", L::Plain, "", D::Upper, 0, T::Zero, false, false,
         false},
        {"lower-case manifest digest", L::Plain, "", D::Lower, 0, T::Zero, false, false, true},
        {"other digest", L::Plain, "", D::Other, 0, T::Zero, false, false, true},
        {"other length", L::Plain, "", D::Upper, 1, T::Zero, false, false, true},
        {"local older than the manifest date", L::Plain, "", D::Upper, 0, T::Later, false, false,
         true},
        {"local as old as the manifest date", L::Plain, "", D::Upper, 0, T::Equal, false, false,
         false},
        {"local newer than the manifest date", L::Plain, "", D::Upper, 0, T::Earlier, false, false,
         false},
        {"manifest names a version, local file has no resource", L::Plain, "1.0.0.0", D::Upper, 0,
         T::Zero, false, false, true},
        {"PE without version, manifest names one", L::PeNoVersion, "1.0.0.0", D::Upper, 0, T::Zero,
         false, false, true},
        {"equal version", L::Pe1090, "1.0.9.0", D::Upper, 0, T::Zero, false, false, false},
        {"version named: the date plays no part", L::Pe1090, "1.0.9.0", D::Upper, 0, T::Later,
         false, false, false},
        {"local 1.0.10.0 sorts before 1.0.9.0 as text", L::Pe10100, "1.0.9.0", D::Upper, 0, T::Zero,
         false, false, true},
        {"local 1.0.9.0 against 1.0.10.0: not by version", L::Pe1090, "1.0.10.0", D::Upper, 0,
         T::Zero, false, false, false},
        {"local 1.0.9.0 against 1.0.10.0, other digest", L::Pe1090, "1.0.10.0", D::Other, 0,
         T::Zero, false, false, true},
        {"newer local version, other digest", L::Pe2000, "1.0.0.0", D::Other, 0, T::Zero, false,
         false, true},
        {"a manifest version the local one begins", L::Pe1090, "1.0.9.0.1", D::Upper, 0, T::Zero,
         false, false, true},
        {"ForceOverwrite on a matching file", L::Plain, "", D::Upper, 0, T::Zero, true, false,
         false},
        {"already flagged stays flagged", L::Plain, "", D::Upper, 0, T::Zero, false, true, true},
    };
    for (const CCompareCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        const std::string strPath = dir / "file.bin";
        const std::string strContent = LocalContent(c.eLocal);
        // A directory at the path must count as no usable file, so it is created instead of
        // written.
        if (c.eLocal == ELocal::Directory) {
            ASSERT_EQ(mkdir(strPath.c_str(), 0755), 0);
        } else if (c.eLocal != ELocal::Missing) {
            dir.Write("file.bin", strContent);
            // Only real files get the pinned time; a missing path or a directory has no time to
            // compare.
            ASSERT_TRUE(SetModifiedTime(strPath, kLocalTime));
        }
        // Plain uses the literal lower-case digest of "abc". Other kinds hash the file on disk, so
        // the Upper rows match whatever PeBuilder produced.
        const std::string strDigest = c.eLocal == ELocal::Plain
                                          ? std::string("900150983cd24fb0d6963f7d28e17f72")
                                          : Md5OfFile(strPath);

        CUpdateFile entry(strPath);
        entry.m_strFileVersion = c.pszVersion;
        // Lower leaves the hex as it is, Upper folds it, and Other is 32 zeros. The probe writes
        // upper case, so only Upper matches.
        entry.m_strFileMD5 = c.eDigest == EDigest::Upper   ? ToUpperAscii(strDigest)
                             : c.eDigest == EDigest::Lower ? strDigest
                                                           : std::string(32, '0');
        entry.m_nLength = strContent.size() + static_cast<std::uint64_t>(c.nLengthDelta);
        entry.m_ftFileDate = FileTimeOf(ManifestTicks(c.eDate));
        entry.m_bForceOverwrite = c.bForceOverwrite;
        entry.m_bNeedUpdate = c.bAlreadyFlagged;

        // CheckNeedUpdate both returns the decision and stores it in m_bNeedUpdate, so both are
        // checked.
        EXPECT_EQ(entry.CheckNeedUpdate(), c.bExpected);
        EXPECT_EQ(entry.m_bNeedUpdate, c.bExpected);
        // Deciding again gives the same answer: nothing of the probe stays in the entry.
        EXPECT_EQ(entry.CheckNeedUpdate(), c.bExpected);
    }
}

TEST(LocalCompareTest, ProbeReadsDigestLengthVersionAndTime) {
    CTempDir dir;
    const std::string strContent = BuildPeWithVersion(1, 2, 3, 4);
    const std::string strPath = dir.Write("game.dll", strContent);
    ASSERT_TRUE(SetModifiedTime(strPath, kLocalTime));

    // ReadLocalFile fills the entry from disk: the digest in upper case, the length, the version
    // text and fixed version block, and the modification time.
    CUpdateFile probe(strPath);
    EXPECT_TRUE(probe.ReadLocalFile());
    EXPECT_EQ(probe.m_strFileMD5, ToUpperAscii(Md5OfFile(strPath)));
    EXPECT_EQ(probe.m_strFileMD5.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(probe.m_nLength, strContent.size());
    EXPECT_EQ(probe.m_strFileVersion, "1.2.3.4");
    EXPECT_EQ(probe.m_VersionInfo.dwSignature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit parts: 1 and 2 give 0x00010002, and 3 and 4 give
    // 0x00030004.
    EXPECT_EQ(probe.m_VersionInfo.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(probe.m_VersionInfo.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(FileTimeToU64(probe.m_ftFileDate), kLocalTicks);

    // Without a version resource the time alone makes the probe succeed.
    CUpdateFile plain(dir.Write("plain.txt", "abc"));
    EXPECT_TRUE(plain.ReadLocalFile());
    EXPECT_EQ(plain.m_strFileMD5, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(plain.m_strFileVersion, "");
    // ReadVersionInfo reports the missing resource as a negative result, yet ReadLocalFile still
    // returned true.
    EXPECT_LT(plain.ReadVersionInfo(plain.m_strFilePath), 0);

    CUpdateFile missing(dir / "missing");
    EXPECT_FALSE(missing.ReadLocalFile());
    // A failed probe leaves the time at zero ticks.
    EXPECT_EQ(FileTimeToU64(missing.m_ftFileDate), 0u);
    FILETIME ft{};
    // ReadFileTime fails with a negative result for a path that does not exist.
    EXPECT_LT(missing.ReadFileTime(missing.m_strFilePath, ft), 0);
    // An empty path fails the probe just as a missing file does.
    EXPECT_FALSE(CUpdateFile("").ReadLocalFile());
}

TEST(LocalCompareTest, ProbeDigestAgreesWithMd5OfFile) {
    // Sizes around the 64-byte head, the page-rounded small-file buffer and the 256 KiB buffer.
    const std::size_t sizes[] = {0,    1,    63,     64,     65,     4095,  4096,
                                 4097, 8191, 262143, 262144, 262145, 600001};
    CTempDir dir;
    for (std::size_t nSize : sizes) {
        SCOPED_TRACE(nSize);
        std::string strContent(nSize, '\0');
        // Each size gets a different seed. A linear congruential step then takes each byte from
        // the top 8 bits, so the content is deterministic yet varied.
        std::uint32_t nSeed = static_cast<std::uint32_t>(nSize) * 2654435761u + 1;
        for (char& ch : strContent) {
            nSeed = nSeed * 1103515245u + 12345u;
            ch = static_cast<char>(nSeed >> 24);
        }
        // Sizes 0 and 1 have no room for the two-byte head and stay purely pseudo-random.
        if (nSize >= 2) {
            strContent[0] = 'M';  // looks like a Windows program but holds no version
            strContent[1] = 'Z';
        }
        const std::string strPath = dir.Write("f", strContent);
        CUpdateFile probe(strPath);
        EXPECT_TRUE(probe.ReadLocalFile());
        EXPECT_EQ(probe.m_strFileMD5, ToUpperAscii(Md5OfFile(strPath)));
        EXPECT_EQ(probe.m_nLength, nSize);
        // The "MZ" head without a version resource must neither stop the probe nor yield version
        // text.
        EXPECT_EQ(probe.m_strFileVersion, "");
    }
}

// FileExists follows symbolic links, so "link" counts and "dangling" does not; directories and
// FIFOs are refused.
TEST(LocalCompareTest, FileExistsOnlyForReadableRegularFiles) {
    CTempDir dir;
    const std::string strFile = dir.Write("file", "x");
    ASSERT_EQ(mkdir((dir / "dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);  // no writer: a blocking open would hang
    ASSERT_EQ(symlink(strFile.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        const char* pszName;
        bool bExpected;
    };
    const Case cases[] = {
        {"file", true}, {"link", true},  {"missing", false},
        {"dir", false}, {"fifo", false}, {"dangling", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CUpdateFile entry(dir / c.pszName);
        EXPECT_EQ(entry.FileExists(), c.bExpected);
    }
}

TEST(LocalCompareTest, LastErrorResultFromErrno) {
    struct Case {
        int nErrno;
        HRESULT hrExpected;
    };
    const Case cases[] = {
        {ENOENT, static_cast<HRESULT>(0x80070002u)},
        {EACCES, static_cast<HRESULT>(0x8007000Du)},
        {0, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nErrno);
        errno = c.nErrno;
        // LastErrorResult maps the current errno to a negative HRESULT. Even errno 0 gives E_FAIL,
        // so a caller that reads it after a call that set no errno still gets a failure.
        const HRESULT hr = CUpdateFile::LastErrorResult();
        EXPECT_EQ(hr, c.hrExpected);
        EXPECT_LT(hr, 0);
    }
}

// The order is byte by byte, with only A to Z folded, and a shorter prefix sorts first. This is
// the same text order the version rows above show.
TEST(LocalCompareTest, VersionTextOrderFoldsOnlyAsciiLetters) {
    struct Case {
        const char* pszA;
        const char* pszB;
        int nSign;
    };
    const Case cases[] = {
        {"1.0.10.0", "1.0.9.0", -1},  {"1.0.9.0", "1.0.9.0", 0},
        {"", "1.0.0.0", -1},          {"1.0", "1.0.0", -1},
        {"1.0a", "1.0A", 0},          {"A", "[", 1},  // folded to "a" (0x61), after "[" (0x5B)
        {"\xC3\x84", "\xC3\xA4", -1},                 // Ä and ä: not ASCII, not folded
        {"z", "\xC3\xA4", -1},                        // bytes compare unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszA) + " <> " + c.pszB);
        const int n = CompareNoCaseAscii(c.pszA, c.pszB);
        // Only the sign is checked, since the function may return any magnitude.
        EXPECT_EQ((n > 0) - (n < 0), c.nSign);
    }
}

}  // namespace
