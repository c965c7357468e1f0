/*
 * Checks the code-page helpers against tables of cases: AnsiToUtf8, including what it puts in
 * place of bytes that form no character; Utf8ToAnsi, with its success flag and a round trip back;
 * IsWideSpace over sets of code points; and TrimWide on UTF-8 strings. Each table-driven test
 * loops over an array of named cases, and SCOPED_TRACE makes a failure report the case that broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "system/CodePage.h"

namespace {

// These are the bytes the cases expect in place of each unconvertible byte or cut-off sequence.
// Being a std::string, it can be joined with literals by + to build the expected text.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(CodePage, AnsiToUtf8) {
    // The ASCII case is built with an explicit length of 4 so that the embedded NUL survives; a
    // plain literal would end at it. The bad-trail case expects one replacement followed by the
    // space and "a", so only the lead byte is dropped and the byte after it is read afresh.
    const struct {
        const char* pszName;
        std::string strAnsi;
        std::string strUtf8;
    } cases[] = {
        {"ASCII with controls", std::string("a\0\x1F\x7F", 4), std::string("a\0\x1F\x7F", 4)},
        {"double-byte text", "\xD6\xD0\xCE\xC4 x", "中文 x"},
        {"ideographic space", "\xA1\xA1", "\xE3\x80\x80"},
        {"euro sign", "\x80", "€"},
        {"byte that starts nothing",
         "a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"lead byte with a bad trail: one byte skipped", "\x81 a", kFffd + " a"},
        {"lead byte cut off by the end", "a\x81", "a" + kFffd},
        {"bad bytes in a row", "\xFF\xFF\xD6\xD0", kFffd + kFffd + "中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(AnsiToUtf8(c.strAnsi), c.strUtf8);
    }
}

TEST(CodePage, Utf8ToAnsi) {
    // A failing case is checked only for bOk; its strAnsi stays empty and is never compared.
    const struct {
        const char* pszName;
        std::string strUtf8;
        bool bOk;
        std::string strAnsi;
    } cases[] = {
        {"ASCII", "http://h/a b", true, "http://h/a b"},
        {"Chinese", "更新完毕", true, "\xB8\xFC\xD0\xC2\xCD\xEA\xB1\xCF"},
        {"mixed", "x中y", true, "x\xD6\xD0y"},
        {"empty", "", true, ""},
        {"emoji has no ANSI form", "a\xF0\x9F\x98\x80", false, ""},
        {"cut-off UTF-8", "a\xE4\xB8", false, ""},
        {"lone continuation byte", "\x80", false, ""},
        {"overlong form", "\xC0\xAF", false, ""},
        {"encoded surrogate", "\xED\xA0\x80", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strOut;
        // ASSERT_EQ returns from the whole test body, so a wrong flag also stops the cases after
        // this one.
        ASSERT_EQ(Utf8ToAnsi(c.strUtf8, strOut), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(strOut, c.strAnsi);
            // The round trip must give back the exact UTF-8 input, so a conversion reported as
            // successful may lose nothing.
            EXPECT_EQ(AnsiToUtf8(strOut), c.strUtf8);
        }
    }
}

TEST(CodePage, IsWideSpace) {
    for (char32_t c :
         {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
          U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        // The code point is printed in hexadecimal so that a failure names the character.
        EXPECT_TRUE(IsWideSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    // These are near neighbours of spaces, such as the zero-width space, the byte-order mark and
    // the replacement character; each must be reported as not a space.
    for (char32_t c :
         {U'\0', U'a', U'|', U'\u001F', U'\u200B', U'\u1FFF', U'\uFEFF', U'\uFFFD', U'\u3001'}) {
        EXPECT_FALSE(IsWideSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(CodePage, TrimWide) {
    const struct {
        std::string strIn;
        std::string strOut;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xE3\x80\x80名\xE3\x80\x80", "名"},
        {"\xC2\xA0x\xE2\x80\x8A", "x"},
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},                 // zero-width space is not white space
        {" \xFF ", "\xFF"},    // stray bytes are kept, blanks around go
        {"x \x80", "x \x80"},  // a lone continuation byte is not a space
    };
    // The cases show that only whole space characters are removed at either end: stray or lone
    // continuation bytes stay, and so does anything inside.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strIn);
        EXPECT_EQ(TrimWide(c.strIn), c.strOut);
    }
}

}  // namespace
