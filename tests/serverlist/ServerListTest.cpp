/*
 * Tests reading a server list file into CServers and showing it in a combo box. Each reader case
 * writes the content into a fresh CTempDir, calls ReadServerList, checks its count against
 * GetCount, then fills a CComboBox through FilledEntries and compares the sorted (name, URL)
 * pairs. File order therefore matters only for which entry ends up selected. Further tests cover
 * an overlong line, paths that cannot be opened, appending on a second read, and how FillComboBox
 * sorts, selects, and treats an empty list and a null server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "serverlist/Server.h"
#include "serverlist/ServerListReader.h"
#include "support/TempDir.h"
#include "ui/Controls.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // (name, URL)

// This is the identifier each CComboBox here is built with; no test reads it back.
constexpr int kComboId = 1000;

// The entries a list shows through a filled box, sorted; also checks that the selected item is
// the entry added last.
Entries FilledEntries(CServers& servers, const std::pair<std::string, std::string>* pLast) {
    // A fresh box is used, so its count is exactly what FillComboBox added.
    CComboBox box(kComboId);
    servers.FillComboBox(box);
    Entries entries;
    for (int i = 0; i < box.GetCount(); ++i) {
        // As the cast shows, each item's data holds a CServer pointer. The item text must equal
        // that server's name.
        const auto* pServer = reinterpret_cast<const CServer*>(box.GetItemData(i));
        std::string strText;
        box.GetLBText(i, strText);
        EXPECT_EQ(strText, pServer->m_strName);
        entries.emplace_back(pServer->m_strName, pServer->m_strURL);
    }
    // With an expected last entry, the box must have a selection and it must be that entry. With
    // none, the list is empty and nothing may be selected.
    if (pLast) {
        const int nSel = box.GetCurSel();
        EXPECT_NE(nSel, CB_ERR);
        if (nSel != CB_ERR) {
            const auto* pServer = reinterpret_cast<const CServer*>(box.GetItemData(nSel));
            EXPECT_EQ(*pLast, std::make_pair(pServer->m_strName, pServer->m_strURL));
        }
    } else {
        EXPECT_EQ(box.GetCurSel(), CB_ERR);
    }
    // The box uses its own order, so the pairs are sorted to match the caller's sorted copy of the
    // expected entries.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// In strSplitCrLf, the 2 bytes of "s|" plus 65533 'u' put the CR at offset 65535, the last byte of
// the first block, and the LF at 65536. The expected URL, substr(2, 65533), is the run of 'u'
// alone, so the CR split from its LF must not end up in the URL.
TEST(ServerListReader, LinesOfTheFile) {
    // A line whose CR lies at the end of the first 64 KiB read block and its LF at the start
    // of the next.
    const std::string strSplitCrLf = "s|" + std::string(65536 - 3, 'u') + "\r\nt|v";
    // The line holds 5 bytes of "name|" plus these 4995, which makes the 5000 bytes of the case
    // name before the newline.
    const std::string strLongUrl(4995, 'u');
    const std::string strHugeUrl(100000, 'h');  // spans two read blocks
    // The cases show these rules: a line with an empty name, an empty or blank URL, or no bar is
    // skipped and not counted. Bars after the first belong to the URL. A 0x1A byte ends reading
    // even in mid-line, yet the text before it still forms an entry. A trail byte equal to the bar
    // does not split the line. A repeated name gives a second entry.
    const struct {
        const char* pszName;
        std::string strContent;
        Entries expected;  // in file order
    } cases[] = {
        {"plain", "a|b\n", {{"a", "b"}}},
        {"blanks and tabs around", " \t a \t | \t b \t \n", {{"a", "b"}}},
        {"further bars belong to the URL", "a|b|c\n", {{"a", "b|c"}}},
        {"malformed lines skipped", "|b\na|\na|   \na\n\n \t \n", {}},
        {"blanks then a bar", "   |b\n", {}},
        {"number sign is ordinary", "#a|b\n", {{"#a", "b"}}},
        {"CR LF, last line without end", "a|b\r\nc|d\r\ne|f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"0x1A ends the file",
         "a|b\n\x1A"
         "c|d\n",
         {{"a", "b"}}},
        {"0x1A inside a line",
         "a|b\x1A"
         "c|d\n",
         {{"a", "b"}}},
        {"empty file", "", {}},
        {"GBK name", "\xD6\xD0\xCE\xC4|http://h/m.xml\n", {{"中文", "http://h/m.xml"}}},
        {"GBK trail byte equal to the bar", "\x81\x7Cx|u\n", {{"亅x", "u"}}},
        {"invalid byte replaced", "a\xFF|u\n", {{"a\xEF\xBF\xBD", "u"}}},
        {"ideographic spaces trimmed", "\xA1\xA1n\xA1\xA1|\xA1\xA1u\xA1\xA1\n", {{"n", "u"}}},
        {"5000-byte line read whole", "name|" + strLongUrl + "\n", {{"name", strLongUrl}}},
        {"line across read blocks", "a|" + strHugeUrl + "\nb|c\n", {{"a", strHugeUrl}, {"b", "c"}}},
        {"CR LF across read blocks",
         strSplitCrLf,
         {{"s", strSplitCrLf.substr(2, 65533)}, {"t", "v"}}},
        {"same name twice", "s|u1\ns|u2\n", {{"s", "u1"}, {"s", "u2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTempDir dir;
        const std::string strPath = dir.Write("list.txt", c.strContent);
        CServers servers;
        // The return value is the number of entries this read added, compared as an unsigned size.
        EXPECT_EQ(ReadServerList(strPath, servers), c.expected.size());
        EXPECT_EQ(servers.GetCount(), static_cast<int>(c.expected.size()));
        Entries sorted = c.expected;
        std::sort(sorted.begin(), sorted.end());
        // The entry last in file order must be the one selected; an empty file expects no
        // selection.
        EXPECT_EQ(FilledEntries(servers, c.expected.empty() ? nullptr : &c.expected.back()),
                  sorted);
    }
}

TEST(ServerListReader, OverlongLineIsSkippedAndReadingGoesOn) {
    CTempDir dir;
    // The first line holds 2 MiB of 'x'. Only "b|c" is added, so an overlong line is dropped and
    // reading goes on at the next line.
    const std::string strPath =
        dir.Write("list.txt", "a|" + std::string(2 * 1024 * 1024, 'x') + "\nb|c\n");
    CServers servers;
    EXPECT_EQ(ReadServerList(strPath, servers), 1u);
    const std::pair<std::string, std::string> last{"b", "c"};
    EXPECT_EQ(FilledEntries(servers, &last), (Entries{last}));
}

TEST(ServerListReader, NotOpened) {
    CTempDir dir;
    CServers servers;
    // A missing file and a directory both give SERVER_LIST_NOT_OPENED and add nothing.
    EXPECT_EQ(ReadServerList(dir / "missing.txt", servers), SERVER_LIST_NOT_OPENED);
    EXPECT_EQ(ReadServerList(dir.Path(), servers), SERVER_LIST_NOT_OPENED);
    EXPECT_EQ(servers.GetCount(), 0);
}

// A read does not clear the list: the second file's entry joins the first, and the selection goes
// to the entry added last over both reads.
TEST(ServerListReader, SecondReadAppends) {
    CTempDir dir;
    CServers servers;
    EXPECT_EQ(ReadServerList(dir.Write("1.txt", "a|1\n"), servers), 1u);
    EXPECT_EQ(ReadServerList(dir.Write("2.txt", "b|2\n"), servers), 1u);
    const std::pair<std::string, std::string> last{"b", "2"};
    EXPECT_EQ(FilledEntries(servers, &last), (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST(Servers, FillComboBoxSortsAndSelectsTheLastAdded) {
    CServers servers;
    // The servers are added as Zeta, Alpha, Mid. The box lists them sorted, yet the selection is
    // index 1, Mid, which is the last one added and not the last in sorted order.
    for (const char* pszName : {"Zeta", "Alpha", "Mid"}) {
        ASSERT_TRUE(servers.AddServer(pszName, std::string("http://h/") + pszName));
    }
    CComboBox box(kComboId);
    servers.FillComboBox(box);
    std::vector<std::string> texts;
    for (int i = 0; i < box.GetCount(); ++i) {
        std::string strText;
        box.GetLBText(i, strText);
        texts.push_back(strText);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
    ASSERT_EQ(box.GetCurSel(), 1);
    // The item data at the selected index points at the Mid server, so each item's data follows it
    // to its sorted position.
    EXPECT_EQ(reinterpret_cast<const CServer*>(box.GetItemData(1))->m_strURL, "http://h/Mid");
}

TEST(Servers, EmptyListLeavesTheBoxAsItWas) {
    CServers servers;
    CComboBox box(kComboId);
    box.AddString("kept");
    box.SetItemData(0, 42);
    box.SetCurSel(0);
    // With no servers, FillComboBox leaves the existing item, its data and the selection as they
    // were.
    servers.FillComboBox(box);
    EXPECT_EQ(box.GetCount(), 1);
    EXPECT_EQ(box.GetCurSel(), 0);
    EXPECT_EQ(box.GetItemData(0), 42u);
}

TEST(Servers, AddServerRefusesNull) {
    CServers servers;
    // A null pointer is refused and adds nothing. A default-constructed server is accepted, so
    // AddServer does not look at the name here.
    EXPECT_FALSE(servers.AddServer(nullptr));
    EXPECT_TRUE(servers.AddServer(new CServer));
    EXPECT_EQ(servers.GetCount(), 1);
}

}  // namespace
