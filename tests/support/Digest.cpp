/*
 * Computes the MD5 of content with CMd5 and returns the hexadecimal digits from Md5ToHex, with the
 * letters a to f turned upper case.
 */
#include "support/Digest.h"

#include <cstdint>

#include "system/Md5.h"

std::string UpperMd5(std::string_view content) {
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    md5.Update(ctx, content.data(), static_cast<std::uint32_t>(content.size()));
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    std::string strHex = Md5ToHex(digest);
    for (char& c : strHex) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return strHex;
}
