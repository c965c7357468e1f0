// The MD5 message digest of RFC 1321: an incremental context, the 32-character text form, and the
// digest of a whole file read in pieces through a fixed buffer.
//
// Any thread; contexts belong to their callers and CMd5 has no state.
#pragma once

#include <cstdint>
#include <string>

struct Md5Context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits fed so far, modulo 2^64, low word first
    std::uint8_t buffer[64];
};

class CMd5 {
public:
    void Init(Md5Context& ctx);
    // Adds nLength bytes; the pointer is not read when nLength is 0.
    void Update(Md5Context& ctx, const void* pData, std::uint32_t nLength);
    // Pads, writes the 16-byte digest and wipes the context (Init it again to reuse it).
    void Final(std::uint8_t digest[16], Md5Context& ctx);
};

// 32 lower-case hexadecimal characters.
std::string Md5ToHex(const std::uint8_t digest[16]);

// What Md5OfFile returns when the file cannot be opened or read: it starts with a control
// character, so it never equals a digest read from a manifest (not even an empty one).
inline constexpr const char kMd5Unreadable[] = "\x01unreadable";

// The text form of the digest of the file's whole content, or kMd5Unreadable.
std::string Md5OfFile(const std::string& strPath);
