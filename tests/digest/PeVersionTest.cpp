/*
 * Tests the PE version reader: ParsePeVersionInfo must find the VS_FIXEDFILEINFO of the version
 * resource in an image held in memory, and ReadPeVersionInfo must do the same in a file on disk.
 * BuildPe produces the images, and its CPeLayout gives the offset of each header, directory and
 * entry, so tests can truncate an image or overwrite one field. Every truncation, and every broken
 * field from the MZ header down to the fixed info's signature, must make the reader report
 * failure.
 */
#include "system/PeVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/PeBuilder.h"
#include "support/TempDir.h"

namespace {

// Parses an exact-size heap copy, so that a read past the end is caught by AddressSanitizer.
bool Parse(const std::string& str, VS_FIXEDFILEINFO& info) {
    const std::vector<std::uint8_t> bytes(str.begin(), str.end());
    return ParsePeVersionInfo(bytes.data(), bytes.size(), info);
}

// Stores n little-endian at nAt; at() throws instead of writing past the string if a layout offset
// is wrong.
void Put16(std::string& str, std::size_t nAt, std::uint16_t n) {
    str.at(nAt) = static_cast<char>(n & 0xFF);
    str.at(nAt + 1) = static_cast<char>(n >> 8);
}
// Writes the low half first, in line with the little-endian fields of the PE format.
void Put32(std::string& str, std::size_t nAt, std::uint32_t n) {
    Put16(str, nAt, static_cast<std::uint16_t>(n & 0xFFFF));
    Put16(str, nAt + 2, static_cast<std::uint16_t>(n >> 16));
}

TEST(PeVersion, ReadsTheFixedInfoOfBuiltFiles) {
    const struct {
        const char* pszName;
        CPeSpec spec;
        const char* pszFile;
        const char* pszProduct;
    } kCases[] = {
        {"PE32", {false, true, true, {1, 2, 3, 4}, std::nullopt}, "1.2.3.4", "1.2.3.4"},
        {"PE32+",
         {true, true, true, {5, 6, 7, 8}, CPeVersionParts{9, 10, 11, 12}},
         "5.6.7.8",
         "9.10.11.12"},
        {"extremes",
         {false, true, true, {65535, 0, 65535, 0}, CPeVersionParts{0, 65535, 0, 1}},
         "65535.0.65535.0",
         "0.65535.0.1"},
    };
    CTempDir dir;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPe = BuildPe(c.spec);

        VS_FIXEDFILEINFO fromMemory;
        ASSERT_TRUE(Parse(strPe, fromMemory));
        // 0xFEEF04BD is the VS_FIXEDFILEINFO signature, 0x00010000 is structure version 1.0, and
        // file type 1 means an application.
        EXPECT_EQ(fromMemory.dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fromMemory.dwStrucVersion, 0x00010000u);
        EXPECT_EQ(fromMemory.dwFileType, 1u);
        EXPECT_EQ(FormatFileVersion(fromMemory), c.pszFile);
        EXPECT_EQ(FormatProductVersion(fromMemory), c.pszProduct);

        VS_FIXEDFILEINFO fromFile;
        ASSERT_TRUE(ReadPeVersionInfo(dir.Write(c.pszName, strPe), fromFile));
        // Reading from disk must produce exactly the same structure, byte for byte, as parsing in
        // memory.
        EXPECT_EQ(std::memcmp(&fromFile, &fromMemory, sizeof fromFile), 0);
    }
}

TEST(PeVersion, FilesWithoutVersion) {
    // An image with no resources at all, used alongside one whose resources contain no version.
    CPeSpec noResources;
    noResources.bResources = false;
    CTempDir dir;
    const struct {
        const char* pszName;
        std::string strContent;
    } kCases[] = {
        {"resources-without-version.exe", BuildPeWithoutVersion()},
        {"no-resources.exe", BuildPe(noResources)},
        {"text.txt", "MZ is how this text starts, and it is not a program\n"},
        {"empty", ""},
        {"mz-only", "MZ"},
    };
    // Plain text that starts with "MZ", an empty file and the two bytes "MZ" alone must be refused
    // both in memory and on disk.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        VS_FIXEDFILEINFO info;
        EXPECT_FALSE(Parse(c.strContent, info));
        EXPECT_FALSE(ReadPeVersionInfo(dir.Write(c.pszName, c.strContent), info));
    }
    VS_FIXEDFILEINFO info;
    // A missing path and a directory fail to read, and a null buffer of length zero fails to
    // parse.
    EXPECT_FALSE(ReadPeVersionInfo(dir / "missing.exe", info));
    EXPECT_FALSE(ReadPeVersionInfo(dir.Path(), info));
    EXPECT_FALSE(ParsePeVersionInfo(nullptr, 0, info));
}

// Every cut before the end of the fixed information loses the version, in memory and on disk.
TEST(PeVersion, TruncatedFiles) {
    for (bool bPe32Plus : {false, true}) {
        CPeSpec spec;
        spec.bPe32Plus = bPe32Plus;
        CPeLayout layout;
        const std::string strPe = BuildPe(spec, &layout);
        // nNeeded is the first length that holds the whole VS_FIXEDFILEINFO; every shorter prefix
        // from 0 to nNeeded - 1 is parsed in memory.
        const std::size_t nNeeded = layout.nFixedFileInfo + sizeof(VS_FIXEDFILEINFO);
        ASSERT_LE(nNeeded, strPe.size());
        VS_FIXEDFILEINFO info;
        for (std::size_t n = 0; n < nNeeded; ++n) {
            SCOPED_TRACE(testing::Message() << "PE32+ " << bPe32Plus << ", cut at " << n);
            EXPECT_FALSE(Parse(strPe.substr(0, n), info));
        }
        CTempDir dir;
        for (std::size_t n :
             {layout.nSectionTable + 20, layout.nVersionDataEntry + 8, nNeeded - 1}) {
            SCOPED_TRACE(testing::Message() << "file cut at " << n);
            EXPECT_FALSE(ReadPeVersionInfo(dir.Write("cut.exe", strPe.substr(0, n)), info));
        }
        // The uncut image still parses, so each failure above comes from the cut alone.
        EXPECT_TRUE(Parse(strPe, info));
    }
}

// Hostile and broken files: every one loses the version and none is read out of bounds.
TEST(PeVersion, CorruptedFiles) {
    using FMutate = std::function<void(std::string&, const CPeLayout&)>;
    const std::size_t kCoff = 4;  // the COFF header follows "PE\0\0"
    // The offsets used below follow the PE format. In the COFF header, NumberOfSections is at +2
    // and SizeOfOptionalHeader at +16. In a section header, SizeOfRawData is at +16 and
    // PointerToRawData at +20. A resource directory counts its named entries at +12 and its ID
    // entries at +14, and its first entry starts at +16. A data entry holds the RVA and then the
    // size. The version block opens with wLength and wValueLength, and its key starts at +6.
    const struct {
        // An optional header of 96 bytes ends before the resource entry in both formats. 91 is one
        // byte short of the 92 needed for the 6-byte header, the key "VS_VERSION_INFO" with its
        // zero terminator (32 bytes), 2 bytes of padding and the 52-byte fixed info. 51 is one
        // byte short of the fixed info alone.
        const char* pszName;
        // Each mutation edits a fresh copy of the image, using the layout of the build it belongs
        // to.
        FMutate mutate;
    } kCases[] = {
        {"no MZ", [](std::string& s, const CPeLayout&) { s[1] = 'X'; }},
        {"e_lfanew huge", [](std::string& s, const CPeLayout&) { Put32(s, 0x3C, 0xFFFFFFF0u); }},
        {"e_lfanew at the end",
         [](std::string& s, const CPeLayout&) {
             // Leaves two bytes after e_lfanew, which is too few for the four-byte PE signature.
             Put32(s, 0x3C, static_cast<std::uint32_t>(s.size() - 2));
         }},
        {"bad PE signature", [](std::string& s, const CPeLayout& l) { s[l.nPeHeader + 1] = 'X'; }},
        {"ROM magic",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nOptionalHeader, 0x107); }},
        {"optional header empty",
         [=](std::string& s, const CPeLayout& l) { Put16(s, l.nPeHeader + kCoff + 16, 0); }},
        {"optional header ends before the resource entry",
         [=](std::string& s, const CPeLayout& l) { Put16(s, l.nPeHeader + kCoff + 16, 96); }},
        {"optional header runs past the end",
         [=](std::string& s, const CPeLayout& l) { Put16(s, l.nPeHeader + kCoff + 16, 0xFFFF); }},
        {"two data directories only",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nResourceEntry - 20, 2); }},
        {"resource RVA 0",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nResourceEntry, 0); }},
        {"resource RVA outside every section",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nResourceEntry, 0xFFFFFFF0u); }},
        {"no sections",
         [=](std::string& s, const CPeLayout& l) { Put16(s, l.nPeHeader + kCoff + 2, 0); }},
        {"65535 sections",
         [=](std::string& s, const CPeLayout& l) { Put16(s, l.nPeHeader + kCoff + 2, 0xFFFF); }},
        {"section data past the end",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nSectionTable + 20, 0xFFFFFF00u); }},
        {"section without raw data",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nSectionTable + 16, 0); }},
        {"section raw data shorter than the tree",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nSectionTable + 16, 16); }},
        {"no types", [](std::string& s, const CPeLayout& l) { Put16(s, l.nResourceRoot + 14, 0); }},
        {"type entries run past the section",
         [](std::string& s, const CPeLayout& l) {
             // With both counts at 65535, the directory claims 131070 eight-byte entries, far more
             // than the section holds.
             Put16(s, l.nResourceRoot + 12, 0xFFFF);
             Put16(s, l.nResourceRoot + 14, 0xFFFF);
         }},
        {"no RT_VERSION type",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionTypeEntry, 17); }},
        {"type leads to data",
         [](std::string& s, const CPeLayout& l) { s[l.nVersionTypeEntry + 7] &= 0x7F; }},
        {"type directory far away",
         [](std::string& s, const CPeLayout& l) {
             // 0xFFFFFFF0 keeps the subdirectory bit but points far outside the section. The
             // neighbouring cases clear that bit instead (byte +7 of an entry, or +23 for the
             // first entry after a 16-byte directory header), so data sits where a directory is
             // expected.
             Put32(s, l.nVersionTypeEntry + 4, 0xFFFFFFF0u);
         }},
        {"type loops back to the root",
         [](std::string& s, const CPeLayout& l) {
             // With only the subdirectory bit set, the offset is 0, which is the root directory
             // itself.
             Put32(s, l.nVersionTypeEntry + 4, 0x80000000u);
         }},
        {"no names",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionNameDir + 14, 0); }},
        {"name leads to data",
         [](std::string& s, const CPeLayout& l) { s[l.nVersionNameDir + 23] &= 0x7F; }},
        {"no languages",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionLangDir + 14, 0); }},
        {"language leads to a directory",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionLangDir + 20, 0x80000000u); }},
        {"data entry far away",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionLangDir + 20, 0x7FFFFFF0u); }},
        {"data RVA 0",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionDataEntry, 0); }},
        {"data RVA huge",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionDataEntry, 0xFFFFFFF0u); }},
        {"data size huge",
         [](std::string& s, const CPeLayout& l) {
             // 0xFFFFFFFF is the largest size the field can hold; the next case is one byte over a
             // 64 MiB cap.
             Put32(s, l.nVersionDataEntry + 4, 0xFFFFFFFFu);
         }},
        {"data size above the cap",
         [](std::string& s, const CPeLayout& l) {
             Put32(s, l.nVersionDataEntry + 4, 64u * 1024 * 1024 + 1);
         }},
        {"data size too small for the fixed info",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nVersionDataEntry + 4, 91); }},
        {"wLength too small",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionInfo, 91); }},
        {"wLength beyond the data",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionInfo, 0xFFFF); }},
        {"no value", [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionInfo + 2, 0); }},
        {"value too short",
         [](std::string& s, const CPeLayout& l) { Put16(s, l.nVersionInfo + 2, 51); }},
        {"wrong key", [](std::string& s, const CPeLayout& l) { s[l.nVersionInfo + 6] = 'W'; }},
        {"key without its zero",
         [](std::string& s, const CPeLayout& l) { s[l.nVersionInfo + 6 + 30] = 'X'; }},
        {"bad signature",
         [](std::string& s, const CPeLayout& l) { Put32(s, l.nFixedFileInfo, 0xFEEF04BEu); }},
    };
    // Every case runs on both PE32 and PE32+, because the optional header, and with it every later
    // offset, differs between them.
    for (bool bPe32Plus : {false, true}) {
        CPeSpec spec;
        spec.bPe32Plus = bPe32Plus;
        CPeLayout layout;
        const std::string strPe = BuildPe(spec, &layout);
        for (const auto& c : kCases) {
            SCOPED_TRACE(testing::Message() << c.pszName << (bPe32Plus ? " (PE32+)" : " (PE32)"));
            std::string str = strPe;
            c.mutate(str, layout);
            VS_FIXEDFILEINFO info;
            EXPECT_FALSE(Parse(str, info));
        }
    }
}

}  // namespace
