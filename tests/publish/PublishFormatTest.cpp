// The text forms of the publishing tool: escaping into GB2312 XML, download URLs, patterns and
// the server list's bytes, read back by the updater's own server-list reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PublishFormat.h"
#include "serverlist/Server.h"
#include "serverlist/ServerListReader.h"
#include "support/TempDir.h"
#include "ui/Controls.h"

namespace {

// Each case goes through the same encoder in turn, so state left over from one Append would show
// up in a later case. Markup characters become entity references, except the apostrophe, which
// passes through. Characters GB2312 holds become its bytes. Everything else, tab, line feed and
// carriage return included, becomes a decimal character reference.
TEST(PublishFormat, XmlTextIsGb2312WithReferencesForEverythingElse) {
    struct {
        const char* pszIn;
        const char* pszOut;
    } const kCases[] = {
        {"plain.txt", "plain.txt"},
        {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文, held by GB2312
        {"\xF0\x9F\x98\x80.txt", "&#128512;.txt"},         // an emoji
        {"\xED\x95\x9C.dat", "&#54620;.dat"},              // Hangul, not in GB2312
        // GB2312 holds these two, but code page 936 reads their bytes as other characters.
        {"\xE2\x80\x95", "&#8213;"},
        {"\xE3\x83\xBB", "&#12539;"},
        {"\xE2\x80\x94", "&#8212;"},  // only in code page 936
        {"a\tb\nc\r", "a&#9;b&#10;c&#13;"},
    };
    CXmlGb2312Encoder encoder;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszIn);
        std::string strOut;
        std::string strError;
        // ASSERT stops the loop at the first refused input and prints the encoder's reason for it.
        ASSERT_TRUE(encoder.Append(c.pszIn, strOut, strError)) << strError;
        EXPECT_EQ(strOut, c.pszOut);
    }
}

// The inputs are a control character after valid text, a control character alone, and byte
// sequences XML text cannot carry. Each one must be refused.
TEST(PublishFormat, XmlTextRefusesWhatXmlCannotCarry) {
    const char* const kCases[] = {"a\x01",    "\x1F",         "\xFF",
                                  "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE"};
    CXmlGb2312Encoder encoder;
    for (const char* psz : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(psz)));
        std::string strOut;
        std::string strError;
        EXPECT_FALSE(encoder.Append(psz, strOut, strError));
        // A refusal must also come with a reason, so the caller has something to report.
        EXPECT_FALSE(strError.empty());
    }
}

// The base and the path are joined by exactly one slash, whether or not the base ends in one. '/'
// in the path stays a separator, and letters, digits and -._~ stay as they are. Every other byte,
// each byte of a multi-byte character included, becomes %XX in upper-case hex, so "b c" gives
// "b%20c".
TEST(PublishFormat, FileUrlJoinsBaseAndPercentEncodedPath) {
    struct {
        const char* pszBase;
        const char* pszRel;
        const char* pszURL;
    } const kCases[] = {
        {"http://h/rel", "a.txt", "http://h/rel/a.txt"},
        {"http://h/rel/", "a.txt", "http://h/rel/a.txt"},
        {"http://h", "sub/dir/b c.dat", "http://h/sub/dir/b%20c.dat"},
        {"http://h/", "\xE4\xB8\xAD/x", "http://h/%E4%B8%AD/x"},
        {"http://h/", "a+b&c%d#e?f;g.txt", "http://h/a%2Bb%26c%25d%23e%3Ff%3Bg.txt"},
        {"http://h/", "-._~AZaz09", "http://h/-._~AZaz09"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszRel);
        EXPECT_EQ(MakeFileUrl(c.pszBase, c.pszRel), c.pszURL);
    }
}

// The scheme is matched without regard to case and a port is allowed. A missing host, a space, a
// query, a fragment or a non-ASCII byte makes the base fail.
TEST(PublishFormat, BaseUrlMustBeAbsoluteHttpWithoutQuery) {
    struct {
        const char* pszBase;
        bool bOk;
    } const kCases[] = {
        {"http://h", true},        {"HTTPS://h:8080/a/", true},
        {"ftp://h/", false},       {"h/rel", false},
        {"http://", false},        {"http:///rel", false},
        {"http://h/a b", false},   {"http://h/a?x=1", false},
        {"http://h/a#top", false}, {"http://h/\xE4\xB8\xAD", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszBase);
        std::string strError;
        EXPECT_EQ(CheckBaseUrl(c.pszBase, strError), c.bOk) << strError;
        // The message must be empty exactly when the check passes, so an error text on success, or
        // silence on failure, fails here.
        EXPECT_EQ(strError.empty(), c.bOk);
    }
}

// "[]]x" shows that a ']' right after '[' belongs to the set, and "a\\*" shows that a backslash
// escapes the next character. An empty pattern, a leading '/', an unclosed '[' and a trailing
// backslash that escapes nothing are all refused.
TEST(PublishFormat, PatternsAreCheckedAndMatchTheWholePath) {
    struct {
        const char* pszPattern;
        bool bOk;
    } const kChecks[] = {
        {"*.exe", true}, {"[!a]*", true}, {"[]]x", true},  {"a\\*", true},
        {"", false},     {"/abs", false}, {"[abc", false}, {"x\\", false},
    };
    for (const auto& c : kChecks) {
        SCOPED_TRACE(c.pszPattern);
        std::string strError;
        EXPECT_EQ(CheckPattern(c.pszPattern, strError), c.bOk) << strError;
    }
    struct {
        const char* pszPattern;
        const char* pszPath;
        bool bMatch;
    } const kMatches[] = {
        {"*.pdb", "a/b/c.pdb", true},  {"bin/*", "bin/x/y.dll", true}, {"bin", "bin/x.dll", false},
        {"a.txt", "sub/a.txt", false}, {"a\\*", "a*", true},           {"a\\*", "ab", false},
        {"[!a]*.txt", "b.txt", true},  {"[!a]*.txt", "a.txt", false},
    };
    // '*' crosses '/', so "*.pdb" finds "a/b/c.pdb". Yet a pattern must cover the whole path, so
    // "bin" misses "bin/x.dll" and "a.txt" misses "sub/a.txt".
    for (const auto& c : kMatches) {
        SCOPED_TRACE(std::string(c.pszPattern) + " ~ " + c.pszPath);
        EXPECT_EQ(MatchPattern(c.pszPattern, c.pszPath), c.bMatch);
    }
}

TEST(PublishFormat, ServerListIsAnsiWithCrLfAndReadsBackUnchanged) {
    const std::vector<CServerPair> vecServers = {
        {"\xE7\x94\xB5\xE4\xBF\xA1", "http://a/m.xml"},  // 电信
        {"Zeta 2", "http://b/x|y.xml"},
    };
    std::string strList;
    std::string strError;
    ASSERT_TRUE(BuildServerList(vecServers, strList, strError)) << strError;
    // Each line is the name in the code page, a '|', the URL and CRLF. The second URL keeps its
    // own '|' because the name ends at the first one.
    EXPECT_EQ(strList, "\xB5\xE7\xD0\xC5|http://a/m.xml\r\nZeta 2|http://b/x|y.xml\r\n");

    CTempDir dir;
    CServers servers;
    // Two lines written must give two servers read back.
    ASSERT_EQ(ReadServerList(dir.Write("list.txt", strList), servers), 2u);
    CComboBox combo(1);
    servers.FillComboBox(combo);
    ASSERT_EQ(combo.GetCount(), 2);
    std::vector<CServerPair> vecRead;
    for (int i = 0; i < combo.GetCount(); ++i) {
        // Each combo item holds a pointer to the reader's CServer as its item data.
        const auto* pServer = reinterpret_cast<const CServer*>(combo.GetItemData(i));
        vecRead.push_back({pServer->m_strName, pServer->m_strURL});
    }
    // The box sorts; the selection is the last line.
    EXPECT_EQ(vecRead[0].m_strName, "Zeta 2");
    EXPECT_EQ(vecRead[0].m_strURL, "http://b/x|y.xml");
    EXPECT_EQ(vecRead[1].m_strName, vecServers[0].m_strName);
    EXPECT_EQ(vecRead[1].m_strURL, vecServers[0].m_strURL);
}

// Each list puts a valid "ok" server first, so the refusal and its reason must come from the
// second entry. The last URL is 9 + 1100 = 1109 bytes, over the 1024-byte limit.
TEST(PublishFormat, ServerListRefusesEntriesThatWouldNotReadBack) {
    struct {
        const char* pszName;
        std::string strURL;
        const char* pszReason;
    } const kCases[] = {
        {"a|b", "http://a/", "'a|b' holds '|'"},
        {"a\nb", "http://a/", "line break"},
        {"", "http://a/", "server name is empty"},
        {" a", "http://a/", "white space"},
        {"a", "", "server 'a' has an empty URL"},
        {"a", "http://a/\r", "line break"},
        {"\xF0\x9F\x98\x80", "http://a/", "cannot be written in the code page"},
        {"a", "http://a/" + std::string(1100, 'x'), "longer than the 1024 bytes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.pszName)));
        std::string strList;
        std::string strError;
        EXPECT_FALSE(
            BuildServerList({{"ok", "http://ok/"}, {c.pszName, c.strURL}}, strList, strError));
        // Only a fragment of the reason is required, so the wording around it may change.
        EXPECT_NE(strError.find(c.pszReason), std::string::npos) << strError;
    }
}

}  // namespace
