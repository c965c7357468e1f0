// Hostile or broken content: manifests that are not well-formed, wrongly encoded, or that try
// entity expansion and external entities; downloads whose digest does not match; server lists
// of garbage. Nothing the manifest does not vouch for is installed, nothing is fetched that the
// manifest does not name, and the launcher starts.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "faults/FaultSupport.h"

namespace {

// The parts of a manifest with one entry, a.dat at /files/0, and room for a DTD.
std::string Manifest(const std::string& strDeclaration, const std::string& strDoctype,
                     const std::string& strFileName, const std::string& strUrl,
                     const std::string& strProduct = "<Product>") {
    return strDeclaration + "\r\n" + strDoctype + "<xmlRoot>" + strProduct + "<File><FileName>" +
           strFileName + "</FileName><FileMD5>" + UpperMd5("new a") +
           "</FileMD5><Length>5</Length><URL>" + strUrl + "</URL></File></Product></xmlRoot>\r\n";
}

constexpr const char kUtf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char kGb2312[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";

// Nine levels of ten references each: a billion "lol"s when expanded.
std::string LaughEntities() {
    std::string str = "<!ENTITY lol \"lol\">";
    std::string strPrevious = "lol";
    for (int i = 1; i <= 9; ++i) {
        const std::string strName = "lol" + std::to_string(i);
        str += "<!ENTITY " + strName + " \"";
        for (int j = 0; j < 10; ++j) {
            str += "&" + strPrevious + ";";
        }
        str += "\">";
        strPrevious = strName;
    }
    return str;
}

// Where a document may point: the test server and a folder outside the install.
struct CDocumentSite {
    std::string strFileUrl;  // the URL of a.dat
    std::string strBase;     // the test server, "http://127.0.0.1:<port>"
    std::string strOutside;  // a folder outside the install folder, holding "secret"
};

struct CDocumentCase {
    const char* szName;
    std::string (*fnDocument)(const CDocumentSite& site);
    // The file the update installs from the document, or null when the document is refused.
    const char* szInstalled;
};

void PrintTo(const CDocumentCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

const CDocumentCase kDocuments[] = {
    {"TruncatedInsideAnEntry",
     [](const CDocumentSite& s) {
         const std::string str = Manifest(kUtf8, "", "a.dat", s.strFileUrl);
         return str.substr(0, str.size() * 3 / 5);
     },
     nullptr},
    {"GarbageAfterTheRoot",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8, "", "a.dat", s.strFileUrl) + "<File><FileName>b.dat</FileName>";
     },
     nullptr},
    {"DeclaredUtf8ButWrittenInGb2312",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8, "", "\xb5\xd8\xcd\xbc.dat", s.strFileUrl);
     },
     nullptr},
    {"InvalidGb2312Bytes",
     [](const CDocumentSite& s) { return Manifest(kGb2312, "", "a\xff\xff.dat", s.strFileUrl); },
     nullptr},
    {"UnknownEncoding",
     [](const CDocumentSite& s) {
         return Manifest("<?xml version=\"1.0\" encoding=\"x-pellwick-unknown\"?>", "", "a.dat",
                         s.strFileUrl);
     },
     nullptr},
    {"EntityBombInAName",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8, "<!DOCTYPE xmlRoot [" + LaughEntities() + "]>", "&lol9;.dat",
                         s.strFileUrl);
     },
     nullptr},
    {"EntityBombInAnAttribute",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8, "<!DOCTYPE xmlRoot [" + LaughEntities() + "]>", "a.dat",
                         s.strFileUrl, "<Product productname=\"&lol9;\">");
     },
     nullptr},
    // One entity of 100 kB referenced 100,000 times: 10 GB of text from a 400 kB document.
    {"QuadraticBlowupInAName",
     [](const CDocumentSite& s) {
         std::string strName;
         for (int i = 0; i < 100000; ++i) {
             strName += "&a;";
         }
         return Manifest(kUtf8,
                         "<!DOCTYPE xmlRoot [<!ENTITY a \"" + std::string(100000, 'a') + "\">]>",
                         strName, s.strFileUrl);
     },
     nullptr},
    // External entities are neither fetched nor read: their references stand for nothing.
    {"ExternalEntityOverHttp",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8,
                         "<!DOCTYPE xmlRoot [<!ENTITY ext SYSTEM \"" + s.strBase + "/ext\">]>",
                         "net-&ext;.dat", s.strFileUrl);
     },
     "net-.dat"},
    {"ExternalEntityFromALocalFile",
     [](const CDocumentSite& s) {
         return Manifest(
             kUtf8,
             "<!DOCTYPE xmlRoot [<!ENTITY sec SYSTEM \"file://" + s.strOutside + "/secret\">]>",
             "copy-&sec;.dat", s.strFileUrl);
     },
     "copy-.dat"},
    {"ExternalDtd",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8, "<!DOCTYPE xmlRoot SYSTEM \"" + s.strBase + "/dtd\">", "a.dat",
                         s.strFileUrl);
     },
     "a.dat"},
    {"ExternalParameterEntity",
     [](const CDocumentSite& s) {
         return Manifest(kUtf8,
                         "<!DOCTYPE xmlRoot [<!ENTITY % pe SYSTEM \"" + s.strBase + "/pe\"> %pe;]>",
                         "a.dat", s.strFileUrl);
     },
     "a.dat"},
};

class ManifestDocument : public CSessionTest,
                         public ::testing::WithParamInterface<CDocumentCase> {};

TEST_P(ManifestDocument, IsReadSafelyOrRefusedWhole) {
    const CDocumentCase& c = GetParam();
    WriteFile(Outside("secret"), "stolen");
    // What an external reference would get, were it followed.
    m_server.SetRoute("/ext", CHttpServer::Response::Ok("fetched"));
    m_server.SetRoute("/dtd", CHttpServer::Response::Ok("<!ENTITY injected \"x\">"));
    m_server.SetRoute("/pe", CHttpServer::Response::Ok("<!ENTITY injected \"x\">"));
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    const CDocumentSite site{m_server.Url("/files/0"), m_server.Url(""), Outside()};
    m_server.SetRoute("/manifest.xml", CHttpServer::Response::Ok(c.fnDocument(site)));
    Run();

    for (const char* szPath : {"/ext", "/dtd", "/pe"}) {
        EXPECT_TRUE(m_server.RequestsFor(szPath).empty()) << szPath;
    }
    if (c.szInstalled) {
        ExpectFinished();
        ExpectTree({{std::string("install/") + c.szInstalled, "new a"}});
        return;
    }
    // Refused whole: nothing is queued, and the deadline hands over.
    EXPECT_EQ(LastStatus(), "获取更新文件列表成功：B");
    EXPECT_EQ(m_pFrontEnd->NowMs(), 10000u);
    ExpectLauncherOnly();
    ExpectTree({});
    EXPECT_TRUE(m_server.RequestsFor("/files/0").empty());
}

INSTANTIATE_TEST_SUITE_P(Documents, ManifestDocument, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.szName); });

// ---- Digests ------------------------------------------------------------------------------

struct CDigestCase {
    const char* szName;
    std::string (*fnDigest)(const std::string& strContent);  // the FileMD5 text
    std::string (*fnServed)(const std::string& strContent);  // the bytes on the wire
    bool bInstalled;
};

void PrintTo(const CDigestCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

std::string AsPublished(const std::string& str) {
    return str;
}

std::string DigestOf(const std::string& str) {
    return UpperMd5(str);
}

const CDigestCase kDigests[] = {
    {"FlippedByte", DigestOf,
     [](const std::string& str) {
         std::string strFlipped = str;
         strFlipped[10] = static_cast<char>(strFlipped[10] ^ 0x01);
         return strFlipped;
     },
     false},
    {"MissingBytes", DigestOf, [](const std::string& str) { return str.substr(0, 100); }, false},
    {"Empty", [](const std::string&) { return std::string(); }, AsPublished, false},
    {"Short", [](const std::string& str) { return UpperMd5(str).substr(0, 16); }, AsPublished,
     false},
    {"NotHex", [](const std::string&) { return std::string(32, 'G'); }, AsPublished, false},
    {"OfAnotherFile", [](const std::string&) { return UpperMd5("another file"); }, AsPublished,
     false},
    {"LowerCase",
     [](const std::string& str) {
         std::string strDigest = UpperMd5(str);
         for (char& c : strDigest) {
             c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         }
         return strDigest;
     },
     AsPublished, true},
};

class Digest : public CSessionTest, public ::testing::WithParamInterface<CDigestCase> {};

TEST_P(Digest, OnlyWhatTheManifestVouchesForIsInstalled) {
    const CDigestCase& c = GetParam();
    const std::string strNew(3000, 'n');
    m_root.Write("install/a.dat", "old a");
    Publish({{.strName = "a.dat",
              .strContent = strNew,
              .digest = c.fnDigest(strNew),
              .response = CHttpServer::Response::Ok(c.fnServed(strNew))},
             {.strName = "b.dat", .strContent = "new b"}});
    Run();
    ExpectFinished();
    if (c.bInstalled) {
        EXPECT_TRUE(Logged("下载文件成功 [a.dat]"));
        ExpectTree({{"install/a.dat", strNew}, {"install/b.dat", "new b"}});
        return;
    }
    // The download is thrown away; the old file stays.
    EXPECT_TRUE(Logged("文件校验失败 [a.dat]")) << testing::PrintToString(Statuses());
    ExpectTree({{"install/b.dat", "new b"}});
}

INSTANTIATE_TEST_SUITE_P(Digests, Digest, ::testing::ValuesIn(kDigests),
                         [](const auto& info) { return std::string(info.param.szName); });

// ---- Addresses that are not http -----------------------------------------------------------

struct CAddressCase {
    const char* szName;
    const char* szUrl;  // "@BAIT@" stands for a local file holding exactly the published bytes
};

void PrintTo(const CAddressCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

const CAddressCase kAddresses[] = {
    {"LocalFile", "file://@BAIT@"},
    {"Ftp", "ftp://127.0.0.1/pub/a.dat"},
    {"NoScheme", "127.0.0.1/files/0"},
    {"NotAnAddress", "http://[::1"},
    {"Empty", ""},
};

class EntryAddress : public CSessionTest, public ::testing::WithParamInterface<CAddressCase> {};

TEST_P(EntryAddress, IsRefusedBeforeAnythingIsWritten) {
    WriteFile(Outside("bait"), "new a");
    std::string strUrl = GetParam().szUrl;
    if (const std::size_t n = strUrl.find("@BAIT@"); n != std::string::npos) {
        strUrl.replace(n, 6, Outside("bait"));
    }
    m_root.Write("install/a.dat", "old a");
    // The harness gives an entry without an address the server's; a blank, which the reader
    // trims away, leaves the URL element empty.
    Publish({{.strName = "a.dat", .strContent = "new a", .strUrl = strUrl.empty() ? " " : strUrl},
             {.strName = "b.dat", .strContent = "new b"}});
    Run();
    EXPECT_TRUE(Logged("下载文件失败 [a.dat], 错误代码 [1]")) << testing::PrintToString(Statuses());
    ExpectFinished();
    ExpectTree({{"install/b.dat", "new b"}});
}

INSTANTIATE_TEST_SUITE_P(Addresses, EntryAddress, ::testing::ValuesIn(kAddresses),
                         [](const auto& info) { return std::string(info.param.szName); });

class ManifestAddress : public CSessionTest {};

TEST_F(ManifestAddress, AServerListNamingALocalManifestIsRefused) {
    // Were the local manifest read, a.dat would be installed from it.
    WriteFile(Outside("manifest.xml"),
              ManifestXml({{.strName = "a.dat", .strContent = "new a"}},
                          [this](std::size_t) { return m_server.Url("/files/0"); }));
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    ServeList("file://" + Outside("manifest.xml"));
    Run();
    EXPECT_EQ(LastStatus(), "URL解析错误, 请选择其他服务器进行尝试：B");
    EXPECT_EQ(m_pFrontEnd->NowMs(), 10000u);
    ExpectLauncherOnly();
    ExpectTree({}, 1);
    EXPECT_TRUE(m_server.RequestsFor("/files/0").empty());
}

// ---- Server lists of garbage --------------------------------------------------------------

std::string Garbage(std::size_t nSize, bool bEndOfFileMark) {
    std::mt19937 random(20260101);
    std::string str(nSize, '\0');
    for (char& c : str) {
        c = static_cast<char>(random());
        if (!bEndOfFileMark && c == '\x1a') {
            c = '\x1b';
        }
    }
    return str;
}

class ServerListGarbage : public CSessionTest {};

TEST_F(ServerListGarbage, NamesNoServerThatCouldBeAsked) {
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    m_server.SetRoute("/list.txt", CHttpServer::Response::Ok(Garbage(64 * 1024, true)));
    Run();
    ExpectLauncherOnly();
    ExpectTree({}, 1);
    // Whatever the garbage named, nothing was fetched from it.
    ASSERT_EQ(m_server.Requests().size(), 1u);
    EXPECT_EQ(m_server.Requests()[0].strTarget, "/list.txt");
}

TEST_F(ServerListGarbage, DoesNotHideAValidLastLine) {
    Publish({{.strName = "a.dat", .strContent = "new a"}});
    m_server.SetRoute("/list.txt", CHttpServer::Response::Ok(Garbage(64 * 1024, false) + "\r\nB|" +
                                                             m_server.Url("/manifest.xml")));
    Run();
    ExpectFinished();
    ExpectTree({{"install/a.dat", "new a"}});
}

}  // namespace
