/*
 * Checks how the client reads its command line: ParseCommandLine on a fresh CPellwickClientApp
 * takes the first word as the server-list URL only when a space follows it, and otherwise keeps
 * the default; JoinCommandLine rebuilds one line from argv without the program name.
 */
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "app/PellwickClientApp.h"

namespace {

TEST(CommandLine, TakesTheUrlOnlyWhenABlankFollowsIt) {
    // The default stays when no space follows the first word, when the line starts with a space,
    // or when a tab separates the words; quotes get no special treatment, so a quoted URL is cut
    // at its blank with the quote kept.
    const std::string strDefault = pellwick::kDefaultServerListUrl;
    struct Case {
        const char* szCmdLine;
        std::string strExpectedUrl;
    } const cases[] = {
        {"", strDefault},
        {"http://h/list.txt", strDefault},
        {"http://h/list.txt auto", "http://h/list.txt"},
        {"http://h/list.txt AuTo", "http://h/list.txt"},
        {"http://h/list.txt  auto", "http://h/list.txt"},
        {"http://h/list.txt other words", "http://h/list.txt"},
        {"http://h/list.txt auto more", "http://h/list.txt"},
        {" http://h/list.txt auto", strDefault},
        {"\"http://h/a b.txt\" auto", "\"http://h/a"},
        {"http://h/list.txt\tauto", strDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szCmdLine);
        CPellwickClientApp app;
        app.ParseCommandLine(c.szCmdLine);
        EXPECT_EQ(app.m_strServerListURL, c.strExpectedUrl);
        // m_bAuto is expected set in every case, even for an empty line, whatever follows the URL.
        EXPECT_TRUE(app.m_bAuto);
    }
}

TEST(CommandLine, ArgumentsJoinWithSingleBlanks) {
    const char* const separate[] = {"PellwickClient.exe", "http://h/l.txt", "auto"};
    const char* const together[] = {"PellwickClient.exe", "http://h/l.txt auto"};
    EXPECT_EQ(JoinCommandLine(3, separate), "http://h/l.txt auto");
    EXPECT_EQ(JoinCommandLine(2, together), "http://h/l.txt auto");
    // With only the program name there is nothing to join.
    EXPECT_EQ(JoinCommandLine(1, separate), "");
}

}  // namespace
