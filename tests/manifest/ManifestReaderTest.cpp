// Reading manifest documents: which elements become entries, how values are read, encodings,
// documents that fail, entities that must never be expanded or loaded, and entries left out
// because their paths would leave the base directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ManifestTestSupport.h"
#include "manifest/UpdateFiles.h"
#include "support/TempDir.h"

namespace {

// Each test gets its own temporary directory for the manifest file and a collection with three
// fixed base directories, so expected local paths do not depend on the machine. The bases are the
// ones CURRENTDIR, WINDOWSDIR and SYSTEMDIR select, in that order.
class ManifestReaderTest : public ::testing::Test {
  protected:
    CTempDir m_dir;
    CUpdateFiles m_files{"/opt/game", "/wine/windows", "/wine/windows/system32"};

    // Writes and loads the document, then drains the collection and returns each entry's FileName
    // in load order. The load result goes out through bLoaded so a caller can check both the names
    // and success. Draining leaves the collection empty for the next case of a loop.
    std::vector<std::string> LoadNames(const std::string& strDocument, bool& bLoaded) {
        bLoaded = LoadText(m_files, m_dir, strDocument);
        std::vector<std::string> names;
        for (const auto& pFile : TakeAll(m_files)) {
            names.push_back(pFile->m_strFileName);
        }
        return names;
    }
};

// This is the full published form of a manifest. The File element's own FileName attribute is not
// read; only the FileName child element gives the name.
TEST_F(ManifestReaderTest, PublishedEntryFillsEveryField) {
    const std::string strDocument =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<xmlRoot keyname=\"KeyValue\">\r\n"
        "\t<Product productname=\"P\" createdate=\"2024-01-02 03:04:05\" filenum=\"1\">\r\n"
        "\t\t<File FileName=\"from-attribute\">\r\n"
        "\t\t\t<FileName>Tolvane.exe</FileName>\r\n"
        "\t\t\t<FileMD5>0123456789ABCDEF0123456789ABCDEF</FileMD5>\r\n"
        "\t\t\t<FileVersion>1.2.3.4</FileVersion>\r\n"
        "\t\t\t<ProductVersion>5.6.7.8</ProductVersion>\r\n"
        "\t\t\t<Length>123456</Length>\r\n"
        "\t\t\t<FileDateLow>3000000000</FileDateLow>\r\n"
        "\t\t\t<FileDateHigh>30000000</FileDateHigh>\r\n"
        "\t\t\t<InstallDir>SYSTEMDIR</InstallDir>\r\n"
        "\t\t\t<Register>YES</Register>\r\n"
        "\t\t\t<ZipFile>YES</ZipFile>\r\n"
        "\t\t\t<ForceOverwrite>YES</ForceOverwrite>\r\n"
        "\t\t\t<Execute>YES</Execute>\r\n"
        "\t\t\t<ExecutePar>/s -q</ExecutePar>\r\n"
        "\t\t\t<LocalPath>bin\\x86</LocalPath>\r\n"
        "\t\t\t<URL>http://127.0.0.1/rel/Tolvane.exe</URL>\r\n"
        "\t\t\t<UserName>u</UserName>\r\n"
        "\t\t\t<Password>p</Password>\r\n"
        "\t\t</File>\r\n"
        "\t</Product>\r\n"
        "</xmlRoot>\r\n";
    ASSERT_TRUE(LoadText(m_files, m_dir, strDocument));
    auto entries = TakeAll(m_files);
    ASSERT_EQ(entries.size(), 1u);
    // The reference stays valid because entries owns the popped objects until the end of the test.
    const CUpdateFile& f = *entries[0];
    EXPECT_EQ(f.m_strFileName, "Tolvane.exe");
    EXPECT_EQ(f.m_strFileMD5, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(f.m_strFileVersion, "1.2.3.4");
    EXPECT_EQ(f.m_strProductVersion, "5.6.7.8");
    EXPECT_EQ(f.m_nLength, 123456u);
    EXPECT_EQ(f.m_ftFileDate.dwLowDateTime, 3000000000u);
    EXPECT_EQ(f.m_ftFileDate.dwHighDateTime, 30000000u);
    EXPECT_EQ(f.m_strInstallDir, "SYSTEMDIR");
    EXPECT_TRUE(f.m_bRegister);
    EXPECT_TRUE(f.m_bZipFile);
    EXPECT_TRUE(f.m_bForceOverwrite);
    EXPECT_TRUE(f.m_bExecute);
    EXPECT_EQ(f.m_strExecutePar, "/s -q");
    EXPECT_EQ(f.m_strLocalPath, "bin\\x86");
    EXPECT_EQ(f.m_strURL, "http://127.0.0.1/rel/Tolvane.exe");
    EXPECT_EQ(f.m_strUserName, "u");
    EXPECT_EQ(f.m_strPassword, "p");
    // SYSTEMDIR selects the third base and the backslash in LocalPath becomes "/", giving base +
    // "/bin/x86/" + FileName.
    EXPECT_EQ(f.m_strFilePath, "/wine/windows/system32/bin/x86/Tolvane.exe");
    // The flag stays false after loading even though every other field is filled.
    EXPECT_FALSE(f.m_bNeedUpdate);
}

// An empty File element still becomes an entry. These are the values each field keeps when its
// child is absent.
TEST_F(ManifestReaderTest, EntryWithoutChildrenKeepsInitialValues) {
    ASSERT_TRUE(LoadText(m_files, m_dir, Manifest("<File/>")));
    auto entries = TakeAll(m_files);
    ASSERT_EQ(entries.size(), 1u);
    const CUpdateFile& f = *entries[0];
    // InstallDir falls back to CURRENTDIR, so the path is the first base, a "/" and the empty
    // name.
    EXPECT_EQ(f.m_strInstallDir, "CURRENTDIR");
    EXPECT_EQ(f.m_strFileName, "");
    EXPECT_EQ(f.m_nLength, 0u);
    EXPECT_FALSE(f.m_bRegister || f.m_bExecute || f.m_bZipFile || f.m_bForceOverwrite);
    EXPECT_EQ(f.m_strFilePath, "/opt/game/");
}

// Entries are found the way getElementsByTagName("File") on the root would find them: every
// descendant of the root, in document order, with an exact tag name match. Child elements inside
// an entry are matched without ASCII case. Each case runs on the same collection, which LoadNames
// drains.
TEST_F(ManifestReaderTest, FindsFileElementsLikeGetElementsByTagName) {
    struct Case {
        const char* pszName;
        const char* pszDocument;
        std::vector<std::string> expected;
    };
    // The value is the text of all descendants, so CDATA and nested elements add their text. An
    // entity holding markup, like m, contributes only its text. The search starts below the root,
    // so a root named File is skipped while its File children are not.
    const Case cases[] = {
        {"root of any name, no Product",
         "<r><File><FileName>a</FileName></File><File><FileName>b</FileName></File></r>",
         {"a", "b"}},
        {"several depths in document order",
         "<r><File><FileName>1</FileName></File>"
         "<x><y><File><FileName>2</FileName></File></y></x>"
         "<File><FileName>3</FileName></File>"
         "<z><File><FileName>4</FileName></File></z></r>",
         {"1", "2", "3", "4"}},
        {"nested File: outer first, then inner",
         "<r><File><FileName>outer</FileName><File><FileName>inner</FileName></File></File></r>",
         {"outer", "inner"}},
        {"root named File is never an entry",
         "<File><FileName>root</FileName><File><FileName>child</FileName></File></File>",
         {"child"}},
        {"other letter cases and prefixes are not File",
         "<r xmlns:x=\"urn:x\"><file><FileName>a</FileName></file><FILE/>"
         "<x:File><FileName>b</FileName></x:File><File><FileName>c</FileName></File></r>",
         {"c"}},
        {"default namespace does not change the tag name",
         "<r xmlns=\"urn:d\"><File><FileName>d</FileName></File></r>",
         {"d"}},
        {"child names compared without ASCII case",
         "<r><File><filename>lower</filename></File><File><FILENAME>upper</FILENAME></File></r>",
         {"lower", "upper"}},
        {"a repeated child: the later wins",
         "<r><File><FileName>first</FileName><FileName>second</FileName></File></r>",
         {"second"}},
        {"comments, text and unknown children are skipped",
         "<r><File>text<!-- <FileName>no</FileName> --><Other>x</Other>"
         "<FileName>yes</FileName><?FileName pi?></File></r>",
         {"yes"}},
        {"text content spans child nodes and CDATA",
         "<r><File><FileName>a<b>b</b><![CDATA[<c>]]></FileName></File></r>",
         {"ab<c>"}},
        {"surrounding white space trimmed, inner kept",
         "<r><File><FileName>\r\n\t my file.dat \t\r\n</FileName></File></r>",
         {"my file.dat"}},
        {"internal entities expand",
         "<!DOCTYPE r [<!ENTITY n \"name\"><!ENTITY m \"&n;-<b>x</b>\">]>"
         "<r><File><FileName>&n;.dat</FileName></File><File><FileName>&m;</FileName></File>"
         "<File><FileName>&amp;&#x41;</FileName></File></r>",
         {"name.dat", "name-x", "&A"}},
        {"root without children", "<xmlRoot/>", {}},
        {"no File element", "<xmlRoot><Product filenum=\"0\"/></xmlRoot>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        bool bLoaded = false;
        EXPECT_EQ(LoadNames(c.pszDocument, bLoaded), c.expected);
        // A document with no File element still loads. An empty result is not a failure.
        EXPECT_TRUE(bLoaded);
    }
}

// Every field is widened to uint64, so one table can hold flags and 32-bit numbers together.
TEST_F(ManifestReaderTest, ReadsFlagsAndNumbers) {
    using Getter = std::uint64_t (*)(const CUpdateFile&);
    // Captureless lambdas convert to plain function pointers, which is what Getter requires.
    const Getter kRegister = [](const CUpdateFile& f) -> std::uint64_t { return f.m_bRegister; };
    const Getter kExecute = [](const CUpdateFile& f) -> std::uint64_t { return f.m_bExecute; };
    const Getter kLength = [](const CUpdateFile& f) -> std::uint64_t { return f.m_nLength; };
    const Getter kDateLow = [](const CUpdateFile& f) -> std::uint64_t {
        return f.m_ftFileDate.dwLowDateTime;
    };
    const Getter kDateHigh = [](const CUpdateFile& f) -> std::uint64_t {
        return f.m_ftFileDate.dwHighDateTime;
    };
    struct Case {
        const char* pszChild;
        const char* pszText;
        Getter get;
        std::uint64_t nExpected;
    };
    // A flag is true only for YES in any letter case after trimming. A number reads leading digits
    // after blanks and stops at the first non-digit, so "12abc" gives 12. A sign gives 0. Values
    // above 4294967295 clamp to it, as "4294967296", one past the 32-bit maximum, shows.
    const Case cases[] = {
        {"Register", "YES", kRegister, 1},
        {"Register", "yes", kRegister, 1},
        {"Register", " Yes\r\n", kRegister, 1},
        {"Register", "NO", kRegister, 0},
        {"Register", "TRUE", kRegister, 0},
        {"Register", "1", kRegister, 0},
        {"Register", "", kRegister, 0},
        {"Execute", "YESS", kExecute, 0},
        {"Length", "abc", kLength, 0},
        {"Length", "  42", kLength, 42},
        {"Length", "12abc", kLength, 12},
        {"Length", "-5", kLength, 0},
        {"Length", "+5", kLength, 0},
        {"Length", "99999999999", kLength, 4294967295u},
        {"Length", "4294967296", kLength, 4294967295u},
        {"FileDateLow", "4294967295", kDateLow, 4294967295u},
        {"FileDateHigh", "0007", kDateHigh, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszChild) + " '" + c.pszText + "'");
        // For example, this builds "<Length>  42</Length>" as the only child of one File element.
        const std::string strChild =
            std::string("<") + c.pszChild + ">" + c.pszText + "</" + c.pszChild + ">";
        ASSERT_TRUE(LoadText(m_files, m_dir, Manifest(FileElement(strChild))));
        auto entries = TakeAll(m_files);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(c.get(*entries[0]), c.nExpected);
    }
}

// The declared encoding decides how the bytes are decoded. The expected value is UTF-8 in every
// case.
TEST_F(ManifestReaderTest, DecodesByTheDeclaration) {
    // 地图 is B5D8 CDBC in GB2312; 們 (82 83) exists in GBK, the Windows code page behind
    // GB2312 documents, but not in GB2312 itself.
    struct Case {
        const char* pszName;
        std::string strDocument;
        std::string strExpected;
    };
    // Puts the declaration text, possibly empty, before a minimal manifest holding one FileName.
    const auto doc = [](const std::string& strDecl, const std::string& strName) {
        return strDecl + "<xmlRoot><Product><File><FileName>" + strName +
               "</FileName></File></Product></xmlRoot>";
    };
    // The quote style, the spaces around "=" and the letter case of the encoding name do not
    // matter. A GB2312 declaration is read with the GBK table. With no declaration, or only a byte
    // order mark, the bytes are taken as UTF-8.
    const Case cases[] = {
        {"GB2312", doc("<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n", "\xB5\xD8\xCD\xBC.dat"),
         "\xE5\x9C\xB0\xE5\x9B\xBE.dat"},
        {"gb2312 in single quotes",
         doc("<?xml version='1.0' encoding = 'gb2312'?>", "\xB5\xD8\xCD\xBC.dat"),
         "\xE5\x9C\xB0\xE5\x9B\xBE.dat"},
        {"GB2312 holding a GBK character",
         doc("<?xml version=\"1.0\" encoding=\"GB2312\"?>", "\x82\x83"), "\xE5\x80\x91"},
        {"GBK", doc("<?xml version=\"1.0\" encoding=\"GBK\"?>", "\xB8\xFC\xD0\xC2\x82\x83"),
         "\xE6\x9B\xB4\xE6\x96\xB0\xE5\x80\x91"},
        {"UTF-8", doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "\xE5\x9C\xB0"),
         "\xE5\x9C\xB0"},
        {"no declaration", doc("", "\xE5\x9C\xB0"), "\xE5\x9C\xB0"},
        {"UTF-8 byte order mark", doc("\xEF\xBB\xBF<?xml version=\"1.0\"?>", "\xE5\x9C\xB0"),
         "\xE5\x9C\xB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        bool bLoaded = false;
        EXPECT_EQ(LoadNames(c.strDocument, bLoaded), std::vector<std::string>{c.strExpected});
        EXPECT_TRUE(bLoaded);
    }
}

// A failed load must empty a collection that already held entries, not leave the old ones in
// place.
TEST_F(ManifestReaderTest, FailedLoadLeavesTheCollectionEmpty) {
    const std::string strGood =
        Manifest(FileElement("<FileName>a</FileName>") + FileElement("<FileName>b</FileName>"));
    struct Case {
        const char* pszName;
        std::string strDocument;
    };
    // Every case is either malformed XML or a text that cannot be decoded under its declared or
    // assumed encoding.
    const Case cases[] = {
        {"not well-formed", "<xmlRoot><File><FileName>a</FileName></xmlRoot>"},
        {"truncated", strGood.substr(0, strGood.size() / 2)},
        {"empty file", ""},
        {"not XML", "name|http://127.0.0.1/a.xml\n"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><r><File/></r>"},
        {"bytes invalid in the declared encoding",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><File><FileName>\xB5\xD8</FileName>"
         "</File></r>"},
        {"bytes invalid in GB2312 (read as code page 936)",
         "<?xml version=\"1.0\" encoding=\"GB2312\"?><r><File><FileName>\xFF\xFF</FileName>"
         "</File></r>"},
        {"bytes invalid in GBK",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><r><File><FileName>\x82\x20</FileName>"
         "</File></r>"},
        {"two roots", "<a/><b/>"},
    };
    // The reader prints nothing: what libxml2 would say about a bad document is dropped.
    ::testing::internal::CaptureStderr();
    // Order per case: load the two good entries, confirm them, load the bad text, then confirm the
    // count is 0 and PopFirst has nothing to return.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(LoadText(m_files, m_dir, strGood));
        ASSERT_EQ(m_files.GetCount(), 2);
        EXPECT_FALSE(LoadText(m_files, m_dir, c.strDocument));
        EXPECT_EQ(m_files.GetCount(), 0);
        EXPECT_EQ(m_files.PopFirst(), nullptr);
    }
    // A path that cannot be read as a file also fails. The missing file is also shown to clear the
    // earlier entries.
    ASSERT_TRUE(LoadText(m_files, m_dir, strGood));
    EXPECT_FALSE(m_files.Load(m_dir / "missing.xml"));
    EXPECT_EQ(m_files.GetCount(), 0);
    EXPECT_FALSE(m_files.Load(m_dir.Path()));  // a directory
    // Anything written to stderr during any load above makes this check fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Nested entities: each level references the one below ten times.
std::string NestedEntities(const std::string& strBase, int nLevels) {
    // e0 holds the base text and each e(i) is ten references to e(i-1), so e(n) expands to 10^n
    // copies of the base. With 10 levels and the 30-character base used below, that is 3*10^11
    // characters.
    std::string strDtd = "<!ENTITY e0 \"" + strBase + "\">";
    for (int i = 1; i <= nLevels; ++i) {
        strDtd += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) {
            strDtd += "&e" + std::to_string(i - 1) + ";";
        }
        strDtd += "\">";
    }
    return strDtd;
}

// Concatenates nTimes copies. Zero or a negative count gives an empty string.
std::string Repeat(const std::string& str, int nTimes) {
    std::string strResult;
    for (int i = 0; i < nTimes; ++i) {
        strResult += str;
    }
    return strResult;
}

// Documents whose entity expansion far outgrows their own size must fail to load. The empty-base
// case produces no text but still takes 10^10 reference steps. The last two cases both expand to
// 10^7 characters: one in a single value, the other spread as 10000 characters in each of 1000
// entries, so the total matters and not only any one value.
TEST_F(ManifestReaderTest, EntityExpansionBombsFail) {
    const std::string strBig = std::string(10000, 'x');
    struct Case {
        const char* pszName;
        std::string strDocument;
    };
    const Case cases[] = {
        {"billion laughs: 10^10 copies", "<!DOCTYPE r [" +
                                             NestedEntities("lollollollollollollollollollol", 10) +
                                             "]><r><File><FileName>&e10;</FileName></File></r>"},
        {"nested empty entities: 10^10 references to nothing",
         "<!DOCTYPE r [" + NestedEntities("", 10) +
             "]><r><File><FileName>&e10;</FileName></File></r>"},
        {"one big entity many times in one value",
         "<!DOCTYPE r [<!ENTITY b \"" + strBig + "\">]><r><File><FileName>" + Repeat("&b;", 1000) +
             "</FileName></File></r>"},
        {"one big entity once in each of many entries",
         "<!DOCTYPE r [<!ENTITY b \"" + strBig + "\">]><r>" +
             Repeat("<File><URL>&b;</URL></File>", 1000) + "</r>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The preload shows that the failing load also removes entries that were already there.
        ASSERT_TRUE(LoadText(m_files, m_dir, Manifest(FileElement("<FileName>a</FileName>"))));
        EXPECT_FALSE(LoadText(m_files, m_dir, c.strDocument));
        EXPECT_EQ(m_files.GetCount(), 0);
    }
}

// The marker text is written to a file in the temporary directory and is also declared in an
// external DTD. It must not reach FileName or URL through any route: a file URL, a plain path, a
// network URL, an external subset or a parameter entity.
TEST_F(ManifestReaderTest, ExternalEntitiesAreNeverLoaded) {
    const std::string strSecret = "secret-9f8e7d";
    // Write returns the full path, which the cases use both as a file URL and as a plain system
    // identifier.
    const std::string strSecretPath = m_dir.Write("secret.txt", strSecret);
    const std::string strDtdPath =
        m_dir.Write("evil.dtd", "<!ENTITY fromdtd \"" + strSecret + "\">");
    const std::string cases[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + strSecretPath + "\">]>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + strSecretPath + "\">]>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/secret\">]>",
        "<!DOCTYPE r SYSTEM \"" + strDtdPath + "\" [<!ENTITY x \"&fromdtd;\">]>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + strDtdPath + "\"> %p; <!ENTITY x \"&fromdtd;\">]>",
    };
    for (const std::string& strDoctype : cases) {
        SCOPED_TRACE(strDoctype);
        // The result is not checked. A rejected document gives no entries and passes, and an
        // accepted one passes only if the marker was never pulled in.
        LoadText(m_files, m_dir,
                 "<?xml version=\"1.0\"?>" + strDoctype +
                     "<r><File><FileName>a&x;</FileName><URL>&x;</URL></File></r>");
        for (const auto& pFile : TakeAll(m_files)) {
            for (const std::string* pValue : {&pFile->m_strFileName, &pFile->m_strURL}) {
                EXPECT_EQ(pValue->find(strSecret), std::string::npos) << *pValue;
            }
        }
    }
}

// An entry whose LocalPath or FileName could resolve outside its base, or holds control
// characters, is left out. Its FileName is reported through TakeUnsafeNames, with each control
// character shown as "?".
TEST_F(ManifestReaderTest, LeavesOutEntriesWhosePathsLeaveTheBase) {
    struct Case {
        const char* pszLocalPath;
        const char* pszFileName;
        // This is the name expected from TakeUnsafeNames.
        const char* pszUnsafeName;  // null: kept
    };
    // Only a component that is exactly ".." climbs, so "..data", "k3.." and "..." stay. A drive is
    // an ASCII letter followed by ":" at the start of a component, as in "C:b6" or "d:x", while
    // "1:2" is kept. The two-byte control sequence in b8 becomes a single "?".
    const Case cases[] = {
        {"..", "a1", "a1"},
        {"data/../..", "a2", "a2"},
        {"data\\..\\..\\etc", "a3", "a3"},
        {"/etc", "a4", "a4"},
        {"\\etc", "a5", "a5"},
        {"C:\\Windows", "a6", "a6"},
        {"data/d:x", "a7", "a7"},
        {"da\tta", "a8", "a8"},
        {"", "..", ".."},
        {"", "../b2", "../b2"},
        {"data", "..\\b3", "..\\b3"},
        {"", "/b4", "/b4"},
        {"", "\\b5", "\\b5"},
        {"", "C:b6", "C:b6"},
        {"", "b7\nx", "b7?x"},
        {"", "b8\xC2\x9B", "b8?"},
        {"", "b9\x7F", "b9?"},
        // Kept: names that only look alike.
        {"data/maps", "k1", nullptr},
        {"data\\maps\\", "k2", nullptr},
        {"..data", "k3..", nullptr},
        {"a..b/.", "...", nullptr},
        {"", "sub/k5", nullptr},
        {"1:2", "k6", nullptr},
        {"", "\xE5\x9C\xB0:\xE5\x9B\xBE", nullptr},
        {"", "", nullptr},
    };
    // Tab and line feed are the control characters XML text can carry; written as references so
    // that they are not taken as surrounding white space.
    const auto escape = [](std::string str) {
        // The replacement text holds no tab or line feed, so the scan that continues past it
        // cannot loop. A tab, for example, becomes "&#9;".
        for (std::size_t i = 0; i < str.size(); ++i) {
            if (str[i] == '\t' || str[i] == '\n') {
                str.replace(i, 1, "&#" + std::to_string(static_cast<int>(str[i])) + ";");
            }
        }
        return str;
    };
    // All cases go into one document, which checks both the order of the kept entries and the
    // order of the reported names.
    std::string strFiles;
    std::vector<std::string> expectedKept;
    std::vector<std::string> expectedUnsafe;
    for (const Case& c : cases) {
        strFiles += FileElement("<LocalPath>" + escape(c.pszLocalPath) + "</LocalPath><FileName>" +
                                escape(c.pszFileName) + "</FileName>");
        if (c.pszUnsafeName != nullptr) {
            expectedUnsafe.push_back(c.pszUnsafeName);
        } else {
            expectedKept.push_back(c.pszFileName);
        }
    }
    // Both special base directories stay legitimate.
    strFiles += FileElement("<InstallDir>WINDOWSDIR</InstallDir><FileName>w</FileName>");
    strFiles += FileElement("<InstallDir>systemdir</InstallDir><FileName>s</FileName>");
    expectedKept.push_back("w");
    expectedKept.push_back("s");

    bool bLoaded = false;
    EXPECT_EQ(LoadNames(Manifest(strFiles), bLoaded), expectedKept);
    EXPECT_TRUE(bLoaded);
    // TakeUnsafeNames hands over the list and clears it, so the second call finds it empty.
    EXPECT_EQ(m_files.TakeUnsafeNames(), expectedUnsafe);
    EXPECT_TRUE(m_files.TakeUnsafeNames().empty());
}

}  // namespace
