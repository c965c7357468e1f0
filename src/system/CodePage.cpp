#include "system/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "BuildSettings.h"

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Owns one iconv conversion descriptor. A descriptor carries conversion state, so one holder must
// not be used by two threads at once; see CThreadConverters.
class CIconv {
  public:
    CIconv(const char* pszTo, const char* pszFrom) : m_h(iconv_open(pszTo, pszFrom)) {}
    ~CIconv() {
        if (IsOpen()) {
            iconv_close(m_h);
        }
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_h != kNoIconv; }
    iconv_t Get() const { return m_h; }
    // Back to the initial shift state, forgetting any half-converted input.
    void Reset() { iconv(m_h, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t m_h;
};

// The two descriptors of the calling thread, opened on first use and closed when the thread
// ends. Opening per thread rather than per call keeps reading a long server list fast.
struct CThreadConverters {
    CIconv m_toUtf8{"UTF-8", pellwick::kAnsiCodePage};
    CIconv m_fromUtf8{pellwick::kAnsiCodePage, "UTF-8"};
};

CThreadConverters& ThreadConverters() {
    thread_local CThreadConverters converters;
    return converters;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs one iconv step; returns false with errno set when iconv stops before the input ends
// for a reason other than a full output buffer. Grows out as needed.
bool ConvertStep(iconv_t h, const char*& pIn, std::size_t& nInLeft, std::string& out) {
    for (;;) {
        const std::size_t nUsed = out.size();
        const std::size_t nRoom = std::max<std::size_t>(nInLeft * 2, 64);
        out.resize(nUsed + nRoom);
        char* pOut = out.data() + nUsed;
        std::size_t nOutLeft = nRoom;
        char* pInMutable = const_cast<char*>(pIn);
        const std::size_t nResult = iconv(h, &pInMutable, &nInLeft, &pOut, &nOutLeft);
        const int nErr = errno;
        pIn = pInMutable;
        out.resize(nUsed + (nRoom - nOutLeft));
        if (nResult != static_cast<std::size_t>(-1)) {
            return true;
        }
        if (nErr != E2BIG) {
            errno = nErr;
            return false;
        }
    }
}

// Whether the code page encodes every ASCII character as the same single byte, so that ASCII
// text needs no conversion. Asked once per process.
bool AnsiKeepsAscii() {
    static const bool bKeeps = [] {
        CIconv conv("UTF-8", pellwick::kAnsiCodePage);
        if (!conv.IsOpen()) {
            return false;
        }
        std::string strAscii;
        for (int c = 1; c < 0x80; ++c) {
            strAscii.push_back(static_cast<char>(c));
        }
        const char* pIn = strAscii.data();
        std::size_t nInLeft = strAscii.size();
        std::string out;
        return ConvertStep(conv.Get(), pIn, nInLeft, out) && out == strAscii;
    }();
    return bKeeps;
}

// Decodes one UTF-8 sequence at text[nPos]; returns its length, or 0 when it is not a valid
// shortest-form sequence of a scalar value (surrogates and values above U+10FFFF are invalid).
std::size_t DecodeUtf8(std::string_view text, std::size_t nPos, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[nPos + i]); };
    const unsigned char b0 = byte(0);
    std::size_t nLen;
    char32_t cMin;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        nLen = 2;
        cMin = 0x80;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        nLen = 3;
        cMin = 0x800;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        nLen = 4;
        cMin = 0x10000;
        c = b0 & 0x07;
    } else {
        return 0;
    }
    if (text.size() - nPos < nLen) {
        return 0;
    }
    for (std::size_t i = 1; i < nLen; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < cMin || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return nLen;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t nPos = 0; nPos < text.size();) {
        char32_t c;
        const std::size_t nLen = DecodeUtf8(text, nPos, c);
        if (nLen == 0) {
            return false;
        }
        nPos += nLen;
    }
    return true;
}

}  // namespace

std::string AnsiToUtf8(std::string_view bytes) {
    if (IsAscii(bytes) && AnsiKeepsAscii()) {
        return std::string(bytes);
    }
    std::string out;
    CIconv& conv = ThreadConverters().m_toUtf8;
    if (!conv.IsOpen()) {
        // The code page is unknown to this system: keep ASCII, replace everything else.
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                out += kReplacementUtf8;
            }
        }
        return out;
    }
    conv.Reset();
    const char* pIn = bytes.data();
    std::size_t nInLeft = bytes.size();
    out.reserve(bytes.size() * 3 / 2 + 4);
    while (nInLeft > 0) {
        if (ConvertStep(conv.Get(), pIn, nInLeft, out)) {
            break;
        }
        // EILSEQ (a byte that starts no character, or a lead byte with a bad trail byte) or
        // EINVAL (a sequence cut off by the end): one replacement character, then go on after
        // the first byte, so a bad trail byte is decoded on its own.
        out += kReplacementUtf8;
        ++pIn;
        --nInLeft;
        conv.Reset();
    }
    return out;
}

bool Utf8ToAnsi(std::string_view text, std::string& out) {
    if (IsAscii(text) && AnsiKeepsAscii()) {
        out.assign(text);
        return true;
    }
    if (!IsValidUtf8(text)) {
        return false;
    }
    CIconv& conv = ThreadConverters().m_fromUtf8;
    if (!conv.IsOpen()) {
        return false;
    }
    conv.Reset();
    out.clear();
    const char* pIn = text.data();
    std::size_t nInLeft = text.size();
    if (!ConvertStep(conv.Get(), pIn, nInLeft, out)) {
        return false;
    }
    // Return to the initial shift state (writes nothing for the usual code pages).
    char szTail[16];
    char* pOut = szTail;
    std::size_t nOutLeft = sizeof szTail;
    if (iconv(conv.Get(), nullptr, nullptr, &pOut, &nOutLeft) == static_cast<std::size_t>(-1)) {
        return false;
    }
    out.append(szTail, sizeof szTail - nOutLeft);
    return true;
}

bool IsWideSpace(char32_t c) {
    switch (c) {
        case U' ':
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string TrimWide(std::string_view text) {
    std::size_t nBegin = 0;
    while (nBegin < text.size()) {
        char32_t c;
        const std::size_t nLen = DecodeUtf8(text, nBegin, c);
        if (nLen == 0 || !IsWideSpace(c)) {
            break;
        }
        nBegin += nLen;
    }
    std::size_t nEnd = text.size();
    while (nEnd > nBegin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t nStart = nEnd - 1;
        while (nStart > nBegin && nEnd - nStart < 4 &&
               (static_cast<unsigned char>(text[nStart]) & 0xC0) == 0x80) {
            --nStart;
        }
        char32_t c;
        const std::size_t nLen = DecodeUtf8(text, nStart, c);
        if (nLen != nEnd - nStart || !IsWideSpace(c)) {
            break;
        }
        nEnd = nStart;
    }
    return std::string(text.substr(nBegin, nEnd - nBegin));
}
