// Publishing a release folder: the manifest's exact form, what the updater's reader makes of it,
// the marking options, the files that are skipped, and failures that must leave every output as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Publish.h"
#include "manifest/ManifestText.h"
#include "manifest/UpdateFiles.h"
#include "support/PeBuilder.h"
#include "support/TempDir.h"
#include "system/Md5.h"

namespace {

// Sets a file's modification time to whole seconds and nanoseconds since 1970 (UTC).
void SetModificationTime(const std::string& strPath, time_t nSeconds, long nNanoseconds) {
    // The first timespec is the access time, which UTIME_OMIT leaves unchanged. Only the
    // modification time is set, to the nanosecond, because the manifest's file dates are derived
    // from it.
    const timespec times[2] = {{0, UTIME_OMIT}, {nSeconds, nNanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), times, 0), 0) << strPath;
}

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& strDir) {
    // directory_iterator gives names in no fixed order; sorting makes the comparison of folder
    // contents stable.
    std::vector<std::string> vecNames;
    for (const auto& entry : std::filesystem::directory_iterator(strDir)) {
        vecNames.push_back(entry.path().filename().string());
    }
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

// A release folder "rel" and an output folder "out" in one temporary directory.
class PublishTest : public testing::Test {
  protected:
    // With no name this is the release folder itself; otherwise it is a path below it, and strName
    // may hold '/'.
    std::string Release(const std::string& strName = "") const {
        return strName.empty() ? m_dir / "rel" : m_dir / ("rel/" + strName);
    }
    std::string Manifest() const { return m_dir / "out/manifest.xml"; }

    // Both folders must exist beforehand, because Publish reports a missing release or output
    // folder as a failure instead of creating it.
    void SetUp() override {
        std::filesystem::create_directories(Release());
        std::filesystem::create_directories(m_dir / "out");
        m_options.m_strReleaseDir = Release();
        m_options.m_strBaseURL = "http://dl.example/rel";
        m_options.m_strManifestPath = Manifest();
    }

    // The log is cleared first, so a test that publishes twice sees only the last run's messages.
    CPublishResult Run() {
        m_log.str("");
        return Publish(m_options, m_log);
    }

    // Publishes and reads the manifest back with the updater's reader: entries by the path the
    // reader resolves (base directories /game, /win and /sys).
    std::map<std::string, CUpdateFile> PublishAndLoad() {
        const CPublishResult result = Run();
        EXPECT_EQ(result.m_nCode, PUBLISH_OK) << result.m_strMessage;
        // The reader resolves each entry against one of three base folders, for CURRENTDIR,
        // WINDOWSDIR and SYSTEMDIR. The prefix of m_strFilePath therefore shows which install
        // folder a file was given.
        CUpdateFiles files("/game", "/win", "/sys");
        EXPECT_TRUE(files.Load(Manifest()));
        // The reader must report no unsafe name for any published path.
        EXPECT_TRUE(files.TakeUnsafeNames().empty());
        std::map<std::string, CUpdateFile> mapEntries;
        while (CUpdateFile* pFile = files.PopFirst()) {
            // PopFirst hands over the entry; the unique_ptr deletes it once its copy is in the
            // map.
            std::unique_ptr<CUpdateFile> owned(pFile);
            // emplace keeps the first of two equal paths, so a duplicate would show up as a
            // smaller map in the callers' size checks.
            mapEntries.emplace(pFile->m_strFilePath, *pFile);
        }
        return mapEntries;
    }

    CTempDir m_dir;
    CPublishOptions m_options;
    std::ostringstream m_log;
};

TEST_F(PublishTest, ManifestHasThePublishedForm) {
    // Both files get 2021-03-04 05:06:07.123456789 UTC. The second file is empty, so the total is
    // 3 bytes.
    SetModificationTime(m_dir.Write("rel/a.txt", "abc"), 1614834367, 123456789);
    SetModificationTime(m_dir.Write("rel/sub/dir/b c.dat", ""), 1614834367, 123456789);
    // The '&' must come out as &amp; inside the productname attribute.
    m_options.m_strProductName = "Game & Co";

    const CPublishResult result = Run();
    ASSERT_EQ(result.m_nCode, PUBLISH_OK) << result.m_strMessage;
    EXPECT_EQ(result.m_nFiles, 2u);
    EXPECT_EQ(result.m_nBytes, 3u);

    // createdate="yyyy-mm-dd hh:mm:ss" becomes createdate="DATE".
    std::string strDoc = ReadWholeFile(Manifest());
    const std::string strAttribute = "createdate=\"";
    // If the attribute were missing, find would give npos, and adding 12 wraps it to 11, which the
    // next assertion rejects as not greater than 12.
    const std::size_t nDate = strDoc.find(strAttribute) + strAttribute.size();
    ASSERT_GT(nDate, strAttribute.size());
    // 20 characters: the 19 of the date and time plus the closing quote, checked against a
    // template in which '0' stands for any digit.
    const std::string strDate = strDoc.substr(nDate, 20);
    for (std::size_t i = 0; i < strDate.size(); ++i) {
        SCOPED_TRACE(strDate);
        const char c = std::string_view("0000-00-00 00:00:00\"")[i];
        EXPECT_TRUE(c == '0' ? std::isdigit(static_cast<unsigned char>(strDate[i])) != 0
                             : strDate[i] == c);
    }
    // Only the 19 date characters are replaced; the quote stays in place.
    strDoc.replace(nDate, 19, "DATE");
    // 2021-03-04 05:06:07.123456789 UTC is 132593079671234567 ticks since 1601.
    const auto file = [](const char* pszName, const char* pszMd5, const char* pszLength,
                         const char* pszLocalPath, const char* pszURL) {
        // Builds one File element as the tool writes it. Lines are indented with tabs and end in
        // CRLF, unset flags are NO, and the install folder is CURRENTDIR. Both files share the
        // date halves: (1614834367 + 11644473600) s × 10^7 plus 123456789 ns / 100 = 1234567 gives
        // 132593079671234567, which is 30871732 × 2^32 + 360357895.
        return std::string("\t\t<File>\r\n") + "\t\t\t<FileName>" + pszName + "</FileName>\r\n" +
               "\t\t\t<FileMD5>" + pszMd5 + "</FileMD5>\r\n" +
               "\t\t\t<FileVersion></FileVersion>\r\n" +
               "\t\t\t<ProductVersion></ProductVersion>\r\n" + "\t\t\t<Length>" + pszLength +
               "</Length>\r\n" + "\t\t\t<FileDateLow>360357895</FileDateLow>\r\n" +
               "\t\t\t<FileDateHigh>30871732</FileDateHigh>\r\n" +
               "\t\t\t<InstallDir>CURRENTDIR</InstallDir>\r\n" +
               "\t\t\t<Register>NO</Register>\r\n" + "\t\t\t<ZipFile>NO</ZipFile>\r\n" +
               "\t\t\t<ForceOverwrite>NO</ForceOverwrite>\r\n" + "\t\t\t<Execute>NO</Execute>\r\n" +
               "\t\t\t<ExecutePar></ExecutePar>\r\n" + "\t\t\t<LocalPath>" + pszLocalPath +
               "</LocalPath>\r\n" + "\t\t\t<URL>" + pszURL + "</URL>\r\n" +
               "\t\t\t<UserName></UserName>\r\n" + "\t\t\t<Password></Password>\r\n" +
               "\t\t</File>\r\n";
    };
    // The MD5s are those of "abc" and of an empty file, in upper-case hex. LocalPath uses
    // backslashes and is empty for a file at the top. The URL keeps '/' and percent-encodes the
    // space.
    const std::string strExpected =
        "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n"
        "<xmlRoot keyname=\"KeyValue\">\r\n"
        "\t<Product productname=\"Game &amp; Co\" createdate=\"DATE\" filenum=\"2\">\r\n" +
        file("a.txt", "900150983CD24FB0D6963F7D28E17F72", "3", "", "http://dl.example/rel/a.txt") +
        file("b c.dat", "D41D8CD98F00B204E9800998ECF8427E", "0", "sub\\dir",
             "http://dl.example/rel/sub/dir/b%20c.dat") +
        "\t</Product>\r\n</xmlRoot>\r\n";
    EXPECT_EQ(strDoc, strExpected);
}

// With no product name set, the release folder's last name, "rel", becomes the product. An empty
// Product element still closes on its own line, and the reader loads it with no entries.
TEST_F(PublishTest, EmptyReleaseGivesNoFileAndFolderNameAsProduct) {
    ASSERT_EQ(Run().m_nCode, PUBLISH_OK);
    const std::string strDoc = ReadWholeFile(Manifest());
    EXPECT_NE(strDoc.find("<Product productname=\"rel\" createdate=\""), std::string::npos);
    EXPECT_NE(strDoc.find("filenum=\"0\">\r\n\t</Product>\r\n</xmlRoot>\r\n"), std::string::npos)
        << strDoc;
    CUpdateFiles files("/game", "/win", "/sys");
    EXPECT_TRUE(files.Load(Manifest()));
    EXPECT_EQ(files.GetCount(), 0);
}

TEST_F(PublishTest, EveryNameReadsBackThroughTheUpdatersReader) {
    struct {
        const char* pszRel;
        const char* pszInDocument;  // how the name appears in the raw document
    } const kNames[] = {
        {"\xF0\x9F\x98\x80.txt", "&#128512;.txt"},                      // emoji
        {"\xED\x95\x9C.dat", "&#54620;.dat"},                           // Hangul
        {"\xE4\xB8\xAD\xE6\x96\x87/\xE6\x96\x87.txt", "\xCE\xC4.txt"},  // 中文/文.txt
        {"\xE2\x80\x95.txt", "&#8213;.txt"},                            // GB2312 and CP936 differ
        {"a&b<c>'\".txt", "a&amp;b&lt;c&gt;'&quot;.txt"},
        {"sp ace/%41+x.bin", "%41+x.bin"},
        {"PellwickClient.exe", "PellwickClient.exe"},
    };
    for (const auto& name : kNames) {
        // Each file's content is its own relative path, so the length read back must equal that
        // path's size.
        m_dir.Write(std::string("rel/") + name.pszRel, name.pszRel);
    }
    const auto mapEntries = PublishAndLoad();
    // A name that failed to publish or to read back would make the map shorter.
    ASSERT_EQ(mapEntries.size(), std::size(kNames));
    const std::string strDoc = ReadWholeFile(Manifest());
    for (const auto& name : kNames) {
        SCOPED_TRACE(name.pszRel);
        const std::string strRel = name.pszRel;
        // Every entry lands under /game because no install-folder option is set.
        const auto it = mapEntries.find("/game/" + strRel);
        ASSERT_NE(it, mapEntries.end());
        const CUpdateFile& entry = it->second;
        const std::size_t nSlash = strRel.rfind('/');
        EXPECT_EQ(entry.m_strFileName, strRel.substr(nSlash + 1));
        // The manifest writes the local path with '\\', yet the reader's value must equal the part
        // before the last '/'.
        EXPECT_EQ(entry.m_strLocalPath,
                  nSlash == std::string::npos ? "" : strRel.substr(0, nSlash));
        EXPECT_EQ(entry.m_strURL, MakeFileUrl("http://dl.example/rel", strRel));
        // The expected digest is raised to upper case, the form the manifest holds it in.
        EXPECT_EQ(entry.m_strFileMD5, ToUpperAscii(Md5OfFile(Release(strRel))));
        EXPECT_EQ(entry.m_nLength, strRel.size());
        // Only the high half is checked: a file written now cannot have a zero high half, while
        // its low half can be anything.
        EXPECT_NE(entry.m_ftFileDate.dwHighDateTime, 0u);
        // The raw document shows how each name was encoded: GB2312 bytes where possible, character
        // references otherwise.
        EXPECT_NE(strDoc.find(std::string(">") + name.pszInDocument + "</FileName>"),
                  std::string::npos);
    }
}

TEST_F(PublishTest, PeVersionsGoIntoFileAndProductVersion) {
    // One image has file version 1.2.3.40000 and product version 5.6.7.8. The other has no version
    // resource and must give empty strings rather than a failure.
    m_dir.Write("rel/game.exe", BuildPeWithVersion(1, 2, 3, 40000, CPeVersionParts{5, 6, 7, 8}));
    m_dir.Write("rel/plain.dll", BuildPeWithoutVersion());
    const auto mapEntries = PublishAndLoad();
    ASSERT_EQ(mapEntries.size(), 2u);
    EXPECT_EQ(mapEntries.at("/game/game.exe").m_strFileVersion, "1.2.3.40000");
    EXPECT_EQ(mapEntries.at("/game/game.exe").m_strProductVersion, "5.6.7.8");
    EXPECT_EQ(mapEntries.at("/game/plain.dll").m_strFileVersion, "");
    EXPECT_EQ(mapEntries.at("/game/plain.dll").m_strProductVersion, "");
}

TEST_F(PublishTest, MarkingOptionsAndExcludes) {
    for (const char* pszRel : {"setup.exe", "bin/tool.exe", "bin/game.dll", "fonts/x.ttf",
                               "sys/drv.sys", "logs/a.log", "notes.pdb", "bin/sym.pdb", "c.txt"}) {
        m_dir.Write(std::string("rel/") + pszRel, "x");
    }
    // A modification time in the future is published with a warning, not refused.
    SetModificationTime(Release("c.txt"), 4102444800, 0);  // the year 2100
    // setup.exe matches both run patterns, and its expected parameters show that the pair listed
    // first decides.
    m_options.m_vecRun = {{"setup.exe", "/quiet \"a b\""}, {"*.exe", ""}};
    // "nothing*" matches no file and only earns a warning.
    m_options.m_vecRegister = {"bin/*.dll", "nothing*"};
    m_options.m_vecWindowsDir = {"fonts/*"};
    m_options.m_vecSystemDir = {"sys/*"};
    // "logs" has no wildcard and MatchPattern("bin", "bin/x.dll") is false. Yet logs/a.log must be
    // missing, so the exclusion reaches the file through its folder.
    m_options.m_vecExclude = {"*.pdb", "logs"};

    const auto mapEntries = PublishAndLoad();
    struct {
        const char* pszPath;  // as the reader resolves it
        bool bExecute;
        const char* pszPar;
        bool bRegister;
        const char* pszInstallDir;
    } const kExpected[] = {
        {"/game/setup.exe", true, "/quiet \"a b\"", false, "CURRENTDIR"},
        {"/game/bin/tool.exe", true, "", false, "CURRENTDIR"},
        {"/game/bin/game.dll", false, "", true, "CURRENTDIR"},
        {"/win/fonts/x.ttf", false, "", false, "WINDOWSDIR"},
        {"/sys/sys/drv.sys", false, "", false, "SYSTEMDIR"},
        {"/game/c.txt", false, "", false, "CURRENTDIR"},
    };
    // Nine files are written; two .pdb files and one log are excluded, which leaves six.
    ASSERT_EQ(mapEntries.size(), std::size(kExpected));
    for (const auto& e : kExpected) {
        SCOPED_TRACE(e.pszPath);
        const auto it = mapEntries.find(e.pszPath);
        ASSERT_NE(it, mapEntries.end());
        EXPECT_EQ(it->second.m_bExecute, e.bExecute);
        EXPECT_EQ(it->second.m_strExecutePar, e.pszPar);
        EXPECT_EQ(it->second.m_bRegister, e.bRegister);
        EXPECT_EQ(it->second.m_strInstallDir, e.pszInstallDir);
        EXPECT_FALSE(it->second.m_bZipFile);
        EXPECT_FALSE(it->second.m_bForceOverwrite);
    }
    EXPECT_NE(m_log.str().find("warning: --register pattern 'nothing*' matches no file"),
              std::string::npos)
        << m_log.str();
    // The warning names the file by its full path under the release folder.
    EXPECT_NE(m_log.str().find("warning: '" + Release("c.txt") + "' was modified in the future"),
              std::string::npos);
}

TEST_F(PublishTest, LinksSpecialFilesAndOutputsInsideTheFolder) {
    m_dir.Write("rel/real.txt", "real");
    m_dir.Write("rel/sub/f.txt", "f");
    // A link to a file inside the folder is published under the link's own name, with the target's
    // content and MD5.
    ASSERT_EQ(symlink("real.txt", Release("alias.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", Release("dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo(Release("pipe").c_str(), 0600), 0);
    // The outputs lie in the release folder and exist from an earlier run.
    m_options.m_strManifestPath = Release("manifest.xml");
    m_options.m_strServerListPath = Release("Serverlist.txt");
    m_options.m_vecServers = {{"main", "http://dl.example/rel/manifest.xml"}};
    m_options.m_bVerbose = true;
    // The first run creates manifest.xml and Serverlist.txt inside the release folder, so the
    // second run meets them there as ordinary files.
    ASSERT_EQ(Run().m_nCode, PUBLISH_OK);

    const CPublishResult result = Run();
    ASSERT_EQ(result.m_nCode, PUBLISH_OK) << result.m_strMessage;
    // Three files remain: alias.txt, real.txt and sub/f.txt. The two outputs, the folder link and
    // the pipe are all left out.
    EXPECT_EQ(result.m_nFiles, 3u);
    CUpdateFiles files("/game", "/win", "/sys");
    ASSERT_TRUE(files.Load(Release("manifest.xml")));
    std::vector<std::string> vecPaths;
    while (CUpdateFile* pFile = files.PopFirst()) {
        vecPaths.push_back(pFile->m_strFilePath);
        if (pFile->m_strFileName == "alias.txt") {
            EXPECT_EQ(pFile->m_strFileMD5, ToUpperAscii(Md5OfFile(Release("real.txt"))));
        }
        delete pFile;
    }
    // In byte order of the relative paths.
    EXPECT_EQ(vecPaths,
              (std::vector<std::string>{"/game/alias.txt", "/game/real.txt", "/game/sub/f.txt"}));
    // The second run rewrote the list with the same single server.
    EXPECT_EQ(ReadWholeFile(Release("Serverlist.txt")),
              "main|http://dl.example/rel/manifest.xml\r\n");
    // With m_bVerbose set, skipped entries and each file's size and MD5 go to the log.
    EXPECT_NE(m_log.str().find("dirlink': a link to a folder"), std::string::npos) << m_log.str();
    EXPECT_NE(m_log.str().find("pipe': not a regular file"), std::string::npos);
    EXPECT_NE(m_log.str().find("real.txt: 4 bytes, MD5 "), std::string::npos);
}

// Each case leaves the existing manifest and server list as they were and no temporary file.
TEST_F(PublishTest, FailuresWriteNothing) {
    // Each case starts from fresh folders with a working setup and changes one thing. fnSetUp is a
    // plain function pointer, so every lambda must capture nothing.
    struct {
        const char* pszName;
        void (*fnSetUp)(const CTempDir& dir, CPublishOptions& options);
        int nCode;
        std::string strMessage;  // found in the message; "DIR" stands for the temporary directory
    } const kCases[] = {
        {"missing folder",
         [](const CTempDir& dir, CPublishOptions& o) { o.m_strReleaseDir = dir / "missing"; },
         PUBLISH_FAILED, "cannot read 'DIR/missing': No such file or directory"},
        {"folder is a file",
         [](const CTempDir& dir, CPublishOptions& o) {
             o.m_strReleaseDir = dir.Write("plain", "");
         },
         PUBLISH_FAILED, "cannot read 'DIR/plain': Not a directory"},
        {"unclosed bracket", [](const CTempDir&, CPublishOptions& o) { o.m_vecExclude = {"[abc"}; },
         PUBLISH_USAGE, "--exclude: pattern '[abc' has an unclosed '['"},
        {"absolute pattern",
         [](const CTempDir&, CPublishOptions& o) {
             o.m_vecRun = {{"/a", ""}};
         },
         PUBLISH_USAGE, "--run: pattern '/a' is absolute"},
        {"bad base URL", [](const CTempDir&, CPublishOptions& o) { o.m_strBaseURL = "ftp://h/"; },
         PUBLISH_USAGE, "base URL 'ftp://h/' must start with http:// or https://"},
        {"link out of the folder",
         [](const CTempDir& dir, CPublishOptions&) {
             // The link is absolute and leads outside rel. Its target is written only afterwards,
             // which makes no difference to the refusal, since that depends on where the link
             // leads.
             ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "rel/out.txt").c_str()), 0);
             dir.Write("plain", "");
         },
         PUBLISH_FAILED, "'DIR/rel/out.txt' is a symbolic link to 'DIR/plain', outside"},
        {"dangling link",
         [](const CTempDir& dir, CPublishOptions&) {
             // A relative link to a name that does not exist is reported as a read failure.
             ASSERT_EQ(symlink("nowhere", (dir / "rel/gone.txt").c_str()), 0);
         },
         PUBLISH_FAILED, "cannot read 'DIR/rel/gone.txt': No such file or directory"},
        {"output folder missing",
         [](const CTempDir& dir, CPublishOptions& o) { o.m_strManifestPath = dir / "no/m.xml"; },
         PUBLISH_FAILED, "cannot write 'DIR/no/m.xml': No such file or directory"},
        {"output is a folder",
         [](const CTempDir& dir, CPublishOptions& o) {
             // A folder, with a child, sits at the manifest path. This is the one case that leaves
             // an extra name, m.xml, in out.
             std::filesystem::create_directories(dir / "out/m.xml/x");
             o.m_strManifestPath = dir / "out/m.xml";
         },
         PUBLISH_FAILED, "cannot write 'DIR/out/m.xml': Is a directory"},
        {"both install folders",
         [](const CTempDir&, CPublishOptions& o) {
             // a.txt matches both install-folder patterns, which is a usage error rather than a
             // choice between them.
             o.m_vecWindowsDir = {"*.txt"};
             o.m_vecSystemDir = {"a*"};
         },
         PUBLISH_USAGE, "'a.txt' matches both --windows-dir and --system-dir"},
        {"backslash in a name",
         [](const CTempDir& dir, CPublishOptions&) { dir.Write("rel/x\\y.txt", ""); },
         PUBLISH_FAILED, "'DIR/rel/x\\y.txt' has '\\' in its name"},
        {"blank at a name's end",
         [](const CTempDir& dir, CPublishOptions&) { dir.Write("rel/sub /b.txt", ""); },
         PUBLISH_FAILED, "'DIR/rel/sub /b.txt' begins or ends with white space"},
        {"drive-like name",
         [](const CTempDir& dir, CPublishOptions&) { dir.Write("rel/c:x.txt", ""); },
         PUBLISH_FAILED, "'DIR/rel/c:x.txt' has a part that starts like a drive"},
        {"control character in a name",
         [](const CTempDir& dir, CPublishOptions&) { dir.Write("rel/a\x01.txt", ""); },
         PUBLISH_FAILED, "'DIR/rel/a\x01.txt' holds the character U+0001"},
        {"server name outside the code page",
         [](const CTempDir&, CPublishOptions& o) {
             o.m_vecServers = {{"\xF0\x9F\x98\x80", "http://a/"}};
         },
         PUBLISH_USAGE, "server name '\xF0\x9F\x98\x80' cannot be written in the code page"},
        {"server list without servers",
         [](const CTempDir&, CPublishOptions& o) { o.m_vecServers.clear(); }, PUBLISH_USAGE,
         "--server-list needs at least one --server"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        std::filesystem::create_directories(dir / "rel");
        std::filesystem::create_directories(dir / "out");
        dir.Write("rel/a.txt", "a");
        dir.Write("out/manifest.xml", "old manifest");
        dir.Write("out/Serverlist.txt", "old list");
        CPublishOptions options;
        options.m_strReleaseDir = dir / "rel";
        options.m_strBaseURL = "http://h/";
        options.m_strManifestPath = dir / "out/manifest.xml";
        options.m_strServerListPath = dir / "out/Serverlist.txt";
        options.m_vecServers = {{"main", "http://h/manifest.xml"}};
        c.fnSetUp(dir, options);

        std::ostringstream log;
        const CPublishResult result = Publish(options, log);
        EXPECT_EQ(result.m_nCode, c.nCode);
        std::string strMessage = c.strMessage;
        for (std::size_t n = strMessage.find("DIR"); n != std::string::npos;
             n = strMessage.find("DIR", n)) {
            strMessage.replace(n, 3, dir.Path());
        }
        EXPECT_NE(result.m_strMessage.find(strMessage), std::string::npos) << result.m_strMessage;
        // The old contents show that neither output was replaced.
        EXPECT_EQ(ReadWholeFile(dir / "out/manifest.xml"), "old manifest");
        EXPECT_EQ(ReadWholeFile(dir / "out/Serverlist.txt"), "old list");
        const std::vector<std::string> vecNames = FolderNames(dir / "out");
        // Any name beyond these would be a temporary file left behind.
        EXPECT_TRUE(vecNames == (std::vector<std::string>{"Serverlist.txt", "manifest.xml"}) ||
                    vecNames ==
                        (std::vector<std::string>{"Serverlist.txt", "m.xml", "manifest.xml"}))
            << testing::PrintToString(vecNames);
    }
}

}  // namespace
