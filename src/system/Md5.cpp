/*
 * Computes MD5 digests of byte streams and files. CMd5::Init sets the starting state; Update feeds
 * bytes in, keeping a partial 64-byte block in the context's buffer and passing whole blocks to
 * Transform; Final pads the message, appends its bit count, writes the digest and wipes the
 * context. Each context needs Init, then any number of Updates, then one Final. Md5ToHex turns a
 * digest into text, and Md5OfFile opens a file and hands it to Md5OfOpenFile. Contexts share no
 * state with each other.
 */
#include "system/Md5.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "system/FileProbe.h"

namespace {

// memcpy lets p be unaligned, and the byte swap on big-endian hosts keeps the little-endian word
// order RFC 1321 defines.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    std::uint32_t n;
    std::memcpy(&n, p, sizeof n);
    if constexpr (std::endian::native == std::endian::big) {
        n = __builtin_bswap32(n);
    }
    return n;
}

// The inverse of LoadLe32, used for the length bytes and the digest words.
inline void StoreLe32(std::uint8_t* p, std::uint32_t n) {
    if constexpr (std::endian::native == std::endian::big) {
        n = __builtin_bswap32(n);
    }
    std::memcpy(p, &n, sizeof n);
}

// One step of each round: a = b + ((a + f(b, c, d) + x + t) <<< s). The message word and the
// constant are added first, off the dependency chain through b, c and d.
//
// F is (b & c) | (~b & d), written with one operation less. G is (b & d) | (c & ~d); the two
// halves never have a bit in common, so they are added separately and the part that does not
// depend on b is added before b is known. I is c ^ (b | ~d).
#define MD5_STEP_F(a, b, c, d, x, t, s) \
    a += (x) + (t);                     \
    a += (((c) ^ (d)) & (b)) ^ (d);     \
    a = std::rotl(a, s) + (b)
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    a += (x) + (t) + (~(d) & (c));      \
    a += (d) & (b);                     \
    a = std::rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, x, t, s) \
    a += (x) + (t);                     \
    a += (b) ^ (c) ^ (d);               \
    a = std::rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, x, t, s) \
    a += (x) + (t);                     \
    a += (c) ^ ((b) | ~(d));            \
    a = std::rotl(a, s) + (b)

// Runs the 64 steps of RFC 1321 over nBlocks consecutive 64-byte blocks read straight from p.
void Transform(std::uint32_t state[4], const std::uint8_t* p, std::size_t nBlocks) {
    // Working copies stay in locals across all blocks and are written back to state only once,
    // after the loop.
    std::uint32_t a = state[0];
    std::uint32_t b = state[1];
    std::uint32_t c = state[2];
    std::uint32_t d = state[3];

    // With nBlocks 0 the loop never runs and state is rewritten unchanged.
    for (; nBlocks != 0; --nBlocks, p += 64) {
        const std::uint32_t x0 = LoadLe32(p + 0), x1 = LoadLe32(p + 4), x2 = LoadLe32(p + 8),
                            x3 = LoadLe32(p + 12), x4 = LoadLe32(p + 16), x5 = LoadLe32(p + 20),
                            x6 = LoadLe32(p + 24), x7 = LoadLe32(p + 28), x8 = LoadLe32(p + 32),
                            x9 = LoadLe32(p + 36), x10 = LoadLe32(p + 40), x11 = LoadLe32(p + 44),
                            x12 = LoadLe32(p + 48), x13 = LoadLe32(p + 52), x14 = LoadLe32(p + 56),
                            x15 = LoadLe32(p + 60);
        // Saved so they can be added back after the 64 steps, which makes each block's result
        // depend on the state that came in.
        const std::uint32_t aa = a, bb = b, cc = c, dd = d;

        // The registers rotate through the arguments (a, d, c, b), so each group of four steps
        // updates every register once.
        MD5_STEP_F(a, b, c, d, x0, 0xd76aa478, 7);
        MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756, 12);
        MD5_STEP_F(c, d, a, b, x2, 0x242070db, 17);
        MD5_STEP_F(b, c, d, a, x3, 0xc1bdceee, 22);
        MD5_STEP_F(a, b, c, d, x4, 0xf57c0faf, 7);
        MD5_STEP_F(d, a, b, c, x5, 0x4787c62a, 12);
        MD5_STEP_F(c, d, a, b, x6, 0xa8304613, 17);
        MD5_STEP_F(b, c, d, a, x7, 0xfd469501, 22);
        MD5_STEP_F(a, b, c, d, x8, 0x698098d8, 7);
        MD5_STEP_F(d, a, b, c, x9, 0x8b44f7af, 12);
        MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1, 17);
        MD5_STEP_F(b, c, d, a, x11, 0x895cd7be, 22);
        MD5_STEP_F(a, b, c, d, x12, 0x6b901122, 7);
        MD5_STEP_F(d, a, b, c, x13, 0xfd987193, 12);
        MD5_STEP_F(c, d, a, b, x14, 0xa679438e, 17);
        MD5_STEP_F(b, c, d, a, x15, 0x49b40821, 22);

        // Each round reads all 16 message words once, each round in its own order.
        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

        MD5_STEP_H(a, b, c, d, x5, 0xfffa3942, 4);
        MD5_STEP_H(d, a, b, c, x8, 0x8771f681, 11);
        MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122, 16);
        MD5_STEP_H(b, c, d, a, x14, 0xfde5380c, 23);
        MD5_STEP_H(a, b, c, d, x1, 0xa4beea44, 4);
        MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9, 11);
        MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60, 16);
        MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70, 23);
        MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6, 4);
        MD5_STEP_H(d, a, b, c, x0, 0xeaa127fa, 11);
        MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085, 16);
        MD5_STEP_H(b, c, d, a, x6, 0x04881d05, 23);
        MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039, 4);
        MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5, 11);
        MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8, 16);
        MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665, 23);

        MD5_STEP_I(a, b, c, d, x0, 0xf4292244, 6);
        MD5_STEP_I(d, a, b, c, x7, 0x432aff97, 10);
        MD5_STEP_I(c, d, a, b, x14, 0xab9423a7, 15);
        MD5_STEP_I(b, c, d, a, x5, 0xfc93a039, 21);
        MD5_STEP_I(a, b, c, d, x12, 0x655b59c3, 6);
        MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92, 10);
        MD5_STEP_I(c, d, a, b, x10, 0xffeff47d, 15);
        MD5_STEP_I(b, c, d, a, x1, 0x85845dd1, 21);
        MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4f, 6);
        MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0, 10);
        MD5_STEP_I(c, d, a, b, x6, 0xa3014314, 15);
        MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1, 21);
        MD5_STEP_I(a, b, c, d, x4, 0xf7537e82, 6);
        MD5_STEP_I(d, a, b, c, x11, 0xbd3af235, 10);
        MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bb, 15);
        MD5_STEP_I(b, c, d, a, x9, 0xeb86d391, 21);

        // Unsigned additions wrap modulo 2^32, as the algorithm requires.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }

    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

// Zeroes memory in a way the compiler may not drop as a dead store.
void Wipe(void* p, std::size_t n) {
    explicit_bzero(p, n);
}

}  // namespace

// count 0 means no bits fed and no bytes waiting in the buffer.
void CMd5::Init(Md5Context& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = 0;
    ctx.count[1] = 0;
}

void CMd5::Update(Md5Context& ctx, const void* pData, std::uint32_t nLength) {
    // Returning here is what keeps pData unread for an empty update.
    if (nLength == 0) {
        return;
    }
    const std::uint8_t* p = static_cast<const std::uint8_t*>(pData);
    std::size_t nLeft = nLength;

    // Bytes already waiting in the buffer, then the bit count moved on (64 bits, carried).
    std::size_t nBuffered = (ctx.count[0] >> 3) & 63;
    // The 64-bit sum carries into the high word. Example: low word 0xFFFFFFF8 plus 8 bytes (64
    // bits) gives 0x1_0000_0038, so count[0] becomes 0x38 and count[1] goes up by one.
    const std::uint64_t nBits = ((static_cast<std::uint64_t>(ctx.count[1]) << 32) | ctx.count[0]) +
                                (static_cast<std::uint64_t>(nLength) << 3);
    ctx.count[0] = static_cast<std::uint32_t>(nBits);
    ctx.count[1] = static_cast<std::uint32_t>(nBits >> 32);

    if (nBuffered != 0) {
        const std::size_t nFill = 64 - nBuffered;
        // Example: 36 bytes buffered and 10 new gives nFill 28; since 10 < 28 the bytes are only
        // appended.
        if (nLeft < nFill) {
            std::memcpy(ctx.buffer + nBuffered, p, nLeft);
            return;
        }
        std::memcpy(ctx.buffer + nBuffered, p, nFill);
        // The buffer is now a whole block, so it is hashed and counts as empty again.
        Transform(ctx.state, ctx.buffer, 1);
        p += nFill;
        nLeft -= nFill;
    }

    // Whole blocks straight from the input.
    const std::size_t nBlocks = nLeft / 64;
    if (nBlocks != 0) {
        Transform(ctx.state, p, nBlocks);
        p += nBlocks * 64;
        nLeft -= nBlocks * 64;
    }

    // Any earlier partial block was completed above, so the leftover tail of under 64 bytes goes
    // to the start of the buffer for the next call.
    if (nLeft != 0) {
        std::memcpy(ctx.buffer, p, nLeft);
    }
}

void CMd5::Final(std::uint8_t digest[16], Md5Context& ctx) {
    std::uint8_t bits[8];
    // The length is captured before padding, because the Updates below advance count.
    StoreLe32(bits, ctx.count[0]);
    StoreLe32(bits + 4, ctx.count[1]);

    // One 0x80 byte, zeros up to 56 bytes modulo 64, then the bit count of the message.
    static const std::uint8_t kPadding[64] = {0x80};
    const std::uint32_t nBuffered = (ctx.count[0] >> 3) & 63;
    // Example: 36 bytes buffered gives nPad 20, and 20 plus the 8 length bytes fill the block to
    // 64. With 60 buffered, nPad is 60, and 60 + 60 + 8 = 128 bytes makes two blocks. With exactly
    // 56 buffered, nPad is 64.
    const std::uint32_t nPad = nBuffered < 56 ? 56 - nBuffered : 120 - nBuffered;
    // After these two Updates the total is a multiple of 64 bytes, so nothing is left in the
    // buffer and every byte has passed through Transform.
    Update(ctx, kPadding, nPad);
    Update(ctx, bits, 8);

    for (int i = 0; i < 4; ++i) {
        StoreLe32(digest + 4 * i, ctx.state[i]);
    }
    // The whole context is cleared, including the buffered message bytes, so it must be Init'ed
    // again before reuse.
    Wipe(&ctx, sizeof ctx);
}

std::string Md5ToHex(const std::uint8_t digest[16]) {
    // Each byte gives two characters, high nibble first; for example 0x3a becomes "3a".
    static const char kHex[] = "0123456789abcdef";
    std::string strHex(32, '0');
    for (int i = 0; i < 16; ++i) {
        strHex[2 * i] = kHex[digest[i] >> 4];
        strHex[2 * i + 1] = kHex[digest[i] & 15];
    }
    return strHex;
}

std::string Md5OfFile(const std::string& strPath) {
    CReadOnlyFile file;
    if (!file.Open(strPath)) {
        // An unopenable file yields the marker rather than any digest text.
        return kMd5Unreadable;
    }
    // strHead is discarded after the call.
    std::string strHead;
    return Md5OfOpenFile(file, strHead);
}
