// The collection: selecting the entries that need an update, their total length, handing them
// out in order, and clearing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ManifestTestSupport.h"
#include "manifest/UpdateFiles.h"
#include "support/TempDir.h"

namespace {

// "abc": the local file that matches the entry below.
const char kAbcEntry[] = "<FileMD5>900150983CD24FB0D6963F7D28E17F72</FileMD5><Length>3</Length>";

// Each test loads a manifest through LoadText and reads the collection back. Entries resolve their
// paths under m_base: the Clear test shows "a" becoming m_base.Path() + "/a". So files written to
// m_base are the local copies being compared.
class CollectionTest : public ::testing::Test {
  protected:
    // This is the folder handed to LoadText, kept apart from m_base, where the local files live.
    CTempDir m_dir;
    CTempDir m_base;
    CUpdateFiles m_files{m_base.Path(), m_base / "win", m_base / "sys"};
};

TEST_F(CollectionTest, KeepsOnlyOutdatedEntriesInOrder) {
    m_base.Write("one", "abd");  // differs from the manifest
    m_base.Write("two", "abc");  // up to date; "three" is missing
    ASSERT_TRUE(
        LoadText(m_files, m_dir,
                 Manifest(FileElement(std::string("<FileName>one</FileName>") + kAbcEntry) +
                          FileElement(std::string("<FileName>two</FileName>") + kAbcEntry) +
                          FileElement("<FileName>three</FileName>" + std::string(kAbcEntry)))));
    ASSERT_EQ(m_files.GetCount(), 3);
    EXPECT_EQ(m_files.GetTotalLength(), 0u);  // nothing flagged yet

    // SelectNeedUpdate drops "two", whose bytes match kAbcEntry, and returns how many entries
    // stay. The total is then the two kept entries' manifest lengths, 3 + 3 = 6.
    EXPECT_EQ(m_files.SelectNeedUpdate(), 2u);
    EXPECT_EQ(m_files.GetCount(), 2);
    EXPECT_EQ(m_files.GetTotalLength(), 6u);
    // PopFirst hands ownership of the front entry to the caller, so the order follows the
    // manifest: "one" comes before "three", and after the last entry PopFirst returns null.
    std::unique_ptr<CUpdateFile> pFirst(m_files.PopFirst());
    std::unique_ptr<CUpdateFile> pSecond(m_files.PopFirst());
    ASSERT_TRUE(pFirst && pSecond);
    EXPECT_EQ(pFirst->m_strFileName, "one");
    EXPECT_EQ(pSecond->m_strFileName, "three");
    EXPECT_TRUE(pFirst->m_bNeedUpdate && pSecond->m_bNeedUpdate);
    EXPECT_EQ(m_files.PopFirst(), nullptr);
}

TEST_F(CollectionTest, AllUpToDateLeavesNothing) {
    m_base.Write("a", "abc");
    m_base.Write("sub/b", "abc");
    ASSERT_TRUE(LoadText(
        m_files, m_dir,
        Manifest(FileElement(std::string("<FileName>a</FileName>") + kAbcEntry) +
                 FileElement(std::string("<LocalPath>sub</LocalPath><FileName>b</FileName>") +
                             kAbcEntry))));
    EXPECT_EQ(m_files.SelectNeedUpdate(), 0u);
    EXPECT_EQ(m_files.GetCount(), 0);
    EXPECT_EQ(m_files.GetTotalLength(), 0u);
    EXPECT_EQ(m_files.PopFirst(), nullptr);
    // Selecting again on an emptied collection still answers zero rather than failing.
    EXPECT_EQ(m_files.SelectNeedUpdate(), 0u);
}

TEST_F(CollectionTest, TotalLengthWrapsAt32Bits) {
    struct Case {
        const char* pszLengths[2];
        std::uint32_t nExpected;
    };
    // The total is a 32-bit sum: 3221225472 + 2147483648 = 5368709120, less 4294967296, leaves
    // 1073741824, and 4294967295 + 1 wraps to exactly 0.
    const Case cases[] = {
        {{"3221225472", "2147483648"}, 1073741824u},
        {{"1023", "0"}, 1023u},
        {{"4294967295", "1"}, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszLengths[0]) + " + " + c.pszLengths[1]);
        std::string strFiles;
        for (const char* pszLength : c.pszLengths) {
            // Missing files: both are flagged.
            strFiles += FileElement(std::string("<FileName>missing</FileName><Length>") +
                                    pszLength + "</Length>");
        }
        // Each case reloads into the same m_files, so the counts rely on a load replacing the
        // previous case's entries.
        ASSERT_TRUE(LoadText(m_files, m_dir, Manifest(strFiles)));
        EXPECT_EQ(m_files.SelectNeedUpdate(), 2u);
        EXPECT_EQ(m_files.GetTotalLength(), c.nExpected);
    }
}

TEST_F(CollectionTest, ClearDeletesOnlyWhatIsStillListed) {
    ASSERT_TRUE(LoadText(
        m_files, m_dir,
        Manifest(FileElement("<FileName>a</FileName>") + FileElement("<FileName>b</FileName>") +
                 FileElement("<FileName>c</FileName>"))));
    std::unique_ptr<CUpdateFile> pTaken(m_files.PopFirst());
    ASSERT_TRUE(pTaken);
    // Clear deletes the entries still held, b and c, but not a, which PopFirst has already given
    // to pTaken.
    m_files.Clear();
    EXPECT_EQ(m_files.GetCount(), 0);
    EXPECT_EQ(m_files.PopFirst(), nullptr);
    // The entry handed out is still the caller's (a sanitizer build would catch a double free).
    EXPECT_EQ(pTaken->m_strFileName, "a");
    EXPECT_EQ(pTaken->m_strFilePath, m_base.Path() + "/a");

    // A new Load starts from an empty collection.
    ASSERT_TRUE(LoadText(m_files, m_dir, Manifest(FileElement("<FileName>d</FileName>"))));
    // Loading e after d with no Clear between must leave only e, because a load empties the
    // collection first.
    ASSERT_TRUE(LoadText(m_files, m_dir, Manifest(FileElement("<FileName>e</FileName>"))));
    auto entries = TakeAll(m_files);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->m_strFileName, "e");
}

}  // namespace
