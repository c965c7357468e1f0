/*
 * Tests the MD5 code: CMd5 hashes through Init, any number of Update calls and Final on an
 * Md5Context the caller holds, and Md5OfFile hashes a file's contents. Results are checked against
 * known digests, against the same bytes fed in pieces of different sizes, and by looking straight
 * at the context's bit count and at its state after Final. Paths that cannot be read as regular
 * files must give kMd5Unreadable.
 */
#include "system/Md5.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "support/TempDir.h"

namespace {

// Hashes str whole when nPiece is 0, and otherwise in consecutive Update calls of nPiece bytes:
// for example, 10 bytes in pieces of 4 go in as 4, 4 and 2.
std::string Md5OfBytes(const std::string& str, std::size_t nPiece = 0) {
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    if (nPiece == 0) {
        md5.Update(ctx, str.data(), static_cast<std::uint32_t>(str.size()));
    } else {
        for (std::size_t i = 0; i < str.size(); i += nPiece) {
            // The last piece takes only what remains, so it never runs past the string.
            const std::size_t n = std::min(nPiece, str.size() - i);
            md5.Update(ctx, str.data() + i, static_cast<std::uint32_t>(n));
        }
    }
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    return Md5ToHex(digest);
}

// "0123456789" repeated and cut to n bytes.
std::string Digits(std::size_t n) {
    std::string str;
    while (str.size() < n) {
        str += "0123456789";
    }
    return str.substr(0, n);
}

struct CKnownDigest {
    std::string strInput;
    const char* pszDigest;
};

TEST(Md5, Rfc1321TestSuite) {
    const CKnownDigest kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const CKnownDigest& c : kCases) {
        SCOPED_TRACE(c.strInput);
        EXPECT_EQ(Md5OfBytes(c.strInput), c.pszDigest);
    }
}

// Lengths around the padding boundary (from 56 bytes the length spills into a second block)
// and around a whole block, fed whole and in pieces that straddle the buffer in every way.
TEST(Md5, BlockBoundariesInAnyPieces) {
    // Pieces of 1, 63, 64 and 65 bytes make Update calls start and end on every side of a 64-byte
    // block, so buffering across calls is tested as well as whole input.
    const CKnownDigest kCases[] = {
        {Digits(55), "6e7a4fc92eb1c3f6e652425bcc8d44b5"},
        {Digits(56), "8af270b2847610e742b0791b53648c09"},
        {Digits(57), "c620bace4cde41bc45a14cfa62ee3487"},
        {Digits(63), "c5e256437e758092dbfe06283e489019"},
        {Digits(64), "7f7bfd348709deeaace19e3f535f8c54"},
        {Digits(65), "beb9f48bc802ca5ca043bcc15e219a5a"},
    };
    for (const CKnownDigest& c : kCases) {
        for (std::size_t nPiece :
             {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}}) {
            SCOPED_TRACE(testing::Message() << c.strInput.size() << " bytes, pieces of " << nPiece);
            EXPECT_EQ(Md5OfBytes(c.strInput, nPiece), c.pszDigest);
        }
    }
}

TEST(Md5, ZeroLengthUpdateReadsNothing) {
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    md5.Update(ctx, "abc", 3);
    // A null pointer with length zero must be accepted and leave the digest of "abc" unchanged.
    md5.Update(ctx, nullptr, 0);
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    EXPECT_EQ(Md5ToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// The bit count is 64 bits wide: the low word carries into the high one (after 512 MiB).
TEST(Md5, BitCountCarriesIntoHighWord) {
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    // 128 bytes are 1024 bits, or 0x400, and 0xFFFFFE00 + 0x400 = 0x100000200, so the low word
    // wraps to 0x200 and the high word goes from 0 to 1.
    ctx.count[0] = 0xFFFFFE00u;  // 64 bytes short of 2^32 bits
    const std::string str = Digits(128);
    md5.Update(ctx, str.data(), static_cast<std::uint32_t>(str.size()));
    EXPECT_EQ(ctx.count[0], 0x200u);
    EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, FinalWipesTheContext) {
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    md5.Update(ctx, "abc", 3);
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    Md5Context zero;
    std::memset(&zero, 0, sizeof zero);
    // Every byte of the context must be zero after Final, not just the bit count.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

// A pattern that repeats at no power of two.
std::string Pattern(std::size_t n) {
    std::string str(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte is i times 131 plus one for every full 4096 bytes before it, kept to its low
        // eight bits.
        str[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xFF);
    }
    return str;
}

TEST(Md5OfFile, Contents) {
    CTempDir dir;
    const std::string strBig = Pattern(3 * 1024 * 1024 + 7);  // several read buffers and a tail
    const struct {
        const char* pszName;
        std::string strContent;
        const char* pszDigest;
    } kCases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"big", strBig, "75c9ea5b67e7768a77bbfa8957a7f144"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPath = dir.Write(c.pszName, c.strContent);
        EXPECT_EQ(Md5OfFile(strPath), c.pszDigest);
        // The file digest must also match the in-memory digest computed in 65-byte pieces.
        EXPECT_EQ(Md5OfFile(strPath), Md5OfBytes(c.strContent, 65));
    }
}

TEST(Md5OfFile, WhatCannotBeReadIsUnreadable) {
    CTempDir dir;
    const std::string strFifo = dir / "fifo";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string kPaths[] = {
        dir / "missing",
        dir.Path(),  // a directory
        strFifo,     // not a regular file; must not wait for a writer
        "",
    };
    for (const std::string& strPath : kPaths) {
        SCOPED_TRACE(strPath);
        // Each of these paths, the empty one included, must give kMd5Unreadable and no digest.
        EXPECT_EQ(Md5OfFile(strPath), kMd5Unreadable);
    }
}

}  // namespace
