/*
 * Produces the two texts the publishing tool writes, along with the checks that guard them. Text
 * for the manifest passes through CXmlGb2312Encoder, which decodes UTF-8 with DecodeUtf8 and
 * escapes the XML specials. It then emits either a character's GB2312 bytes, once a round trip
 * through its three CIconv converters proves them, or a decimal reference. BuildManifestDocument
 * drives one encoder, through CManifestText, for every element. BuildServerList checks each name
 * and URL with CheckServerField, converts each line to the ANSI code page and requires it to read
 * back unchanged; the URL and glob helpers stand alone.
 */
#include "PublishFormat.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>

#include "BuildSettings.h"
#include "system/CodePage.h"

namespace {

// The server-list reader takes lines of at most this many bytes.
constexpr std::size_t kMaxServerLine = 1024;

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by range; e.g. 0xE9 is below 0x800, so it
// gives 0xC0|0x03 = 0xC3 and then 0x80|0x29 = 0xA9. Its only caller passes code points that
// DecodeUtf8 accepted.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Formats a code point for error messages with at least four upper-case hex digits, e.g. 0x1B
// gives "U+001B".
std::string CodePointText(char32_t c) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "U+%04X", static_cast<unsigned>(c));
    return sz;
}

// The RFC 3986 unreserved set; MakeFileUrl copies these bytes and '/' as they are and
// percent-encodes every other byte.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Only str is folded from A-Z to a-z; prefix is compared as given, so callers must pass it in
// lower case.
bool StartsWithNoCase(const std::string& str, std::string_view prefix) {
    if (str.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = str[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Checks one server-list field: valid UTF-8, no control character, no white space at its ends
// (the reader trims both), not empty.
bool CheckServerField(const std::string& strField, const char* pszWhat, std::string& strError) {
    // The quoted form is built once for the messages below; the empty case uses the bare label,
    // since there is nothing to quote.
    const std::string strQuoted = std::string(pszWhat) + " '" + strField + "'";
    if (strField.empty()) {
        strError = std::string(pszWhat) + " is empty";
        return false;
    }
    // Works by character, not by byte, so a multi-byte sequence is checked as one code point and a
    // truncated one fails as invalid UTF-8.
    std::size_t nPos = 0;
    while (nPos < strField.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(strField, nPos, c)) {
            strError = strQuoted + " is not valid UTF-8";
            return false;
        }
        if (c < 0x20 || c == 0x7F) {
            strError = strQuoted + " holds a line break or control character";
            return false;
        }
    }
    // Reached only after the UTF-8 and control checks pass, so TrimWide always sees well-formed
    // text.
    if (TrimWide(strField) != strField) {
        strError = strQuoted + " has white space at its start or end, which the updater drops";
        return false;
    }
    return true;
}

}  // namespace

// ---- CIconv ----

CIconv::CIconv(const char* pszTo, const char* pszFrom) : m_h(iconv_open(pszTo, pszFrom)) {}

// iconv_open yields (iconv_t)-1 on failure, which must not be handed to iconv_close.
CIconv::~CIconv() {
    if (IsOpen()) {
        iconv_close(m_h);
    }
}

// Converts into a buffer sized at four bytes per input byte plus 16. Each E2BIG doubles the buffer
// and the loop resumes where iconv stopped, because iconv advances pIn and nInLeft past what it
// has converted. Any other error (EILSEQ for a character the target lacks, EINVAL for truncated
// input) returns false with out left empty.
bool CIconv::Convert(std::string_view in, std::string& out) {
    out.clear();
    if (!IsOpen()) {
        return false;
    }
    // Resets the descriptor's shift state, so an earlier failed or partial call cannot affect this
    // conversion.
    iconv(m_h, nullptr, nullptr, nullptr, nullptr);
    std::string buffer(in.size() * 4 + 16, '\0');
    char* pIn = const_cast<char*>(in.data());
    std::size_t nInLeft = in.size();
    std::size_t nUsed = 0;
    // The input first, then the flush (pIn null) that ends any shift state.
    bool bFlushed = false;
    while (!bFlushed) {
        char* pOut = buffer.data() + nUsed;
        std::size_t nOutLeft = buffer.size() - nUsed;
        const std::size_t n = nInLeft > 0 ? iconv(m_h, &pIn, &nInLeft, &pOut, &nOutLeft)
                                          : iconv(m_h, nullptr, nullptr, &pOut, &nOutLeft);
        // nUsed is recomputed from the space left, so after a resize the next pass writes at
        // buffer.data() + nUsed rather than through the stale pOut.
        nUsed = buffer.size() - nOutLeft;
        if (n == static_cast<std::size_t>(-1)) {
            if (errno != E2BIG) {
                return false;
            }
            // Only the output space grows; pIn and nInLeft keep iconv's progress for the retry.
            buffer.resize(buffer.size() * 2);
        } else if (nInLeft == 0 && pIn != nullptr) {
            pIn = nullptr;  // input done; flush next
        } else if (nInLeft == 0) {
            bFlushed = true;
        }
    }
    buffer.resize(nUsed);
    out = std::move(buffer);
    return true;
}

// ---- UTF-8 ----

bool DecodeUtf8(std::string_view text, std::size_t& nPos, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must ensure nPos < text.size(); only the continuation bytes are bounds-checked
    // below.
    const unsigned char b0 = byte(nPos);
    std::size_t nLen = 0;
    char32_t cMin = 0;
    if (b0 < 0x80) {
        c = b0;
        ++nPos;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        // The lead byte fixes the length and the smallest code point that length may encode, so
        // overlong forms are caught after assembly: C0 80 assembles to 0, below cMin 0x80, and is
        // refused.
        nLen = 2, c = b0 & 0x1F, cMin = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        nLen = 3, c = b0 & 0x0F, cMin = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        nLen = 4, c = b0 & 0x07, cMin = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and F8-FF cannot start a sequence.
        return false;
    }
    if (text.size() - nPos < nLen) {
        return false;
    }
    for (std::size_t i = 1; i < nLen; ++i) {
        const unsigned char b = byte(nPos + i);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits; for E2 82 AC the value goes 0x2, then 0x82, then
        // 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // Also refuses surrogates and 4-byte values above the Unicode range, e.g. F4 90 80 80
    // assembles to 0x110000.
    if (c < cMin || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    // nPos moves only on success, so after a false it still points at the bad sequence.
    nPos += nLen;
    return true;
}

// ---- CXmlGb2312Encoder ----

CXmlGb2312Encoder::CXmlGb2312Encoder()
    : m_toGb("GB2312", "UTF-8"), m_fromGb("UTF-8", "GB2312"), m_fromCp936("UTF-8", "CP936") {}

CXmlGb2312Encoder::~CXmlGb2312Encoder() = default;

// Returns a reference into m_mapCache; std::map nodes do not move on later inserts, so the
// reference stays valid while the encoder lives. Each code point reaches iconv once, and a failed
// round trip is cached as an empty string too.
const std::string& CXmlGb2312Encoder::Gb2312Of(char32_t c) {
    auto it = m_mapCache.find(c);
    if (it != m_mapCache.end()) {
        return it->second;
    }
    std::string strUtf8;
    AppendUtf8(c, strUtf8);
    std::string strGb;
    std::string strBack;
    // Without a converter every character goes in as a reference, which still reads back.
    std::string strBackCp936;
    // Bytes are kept only if all three conversions succeed and both strict GB2312 and CP936 decode
    // them to the exact original UTF-8; otherwise strGb is emptied and Append writes a reference.
    if (!m_toGb.Convert(strUtf8, strGb) || !m_fromGb.Convert(strGb, strBack) ||
        strBack != strUtf8 || !m_fromCp936.Convert(strGb, strBackCp936) ||
        strBackCp936 != strUtf8) {
        strGb.clear();
    }
    return m_mapCache.emplace(c, std::move(strGb)).first->second;
}

// Appends as it goes, so on a false return out already holds everything encoded before the bad
// character.
bool CXmlGb2312Encoder::Append(std::string_view utf8, std::string& out, std::string& strError) {
    std::size_t nPos = 0;
    while (nPos < utf8.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(utf8, nPos, c)) {
            strError = "is not valid UTF-8";
            return false;
        }
        // The four specials become named entities and skip the checks below, e.g. "a<b" gives
        // "a&lt;b"; the apostrophe is not escaped.
        switch (c) {
            case '&':
                out += "&amp;";
                continue;
            case '<':
                out += "&lt;";
                continue;
            case '>':
                out += "&gt;";
                continue;
            case '"':
                out += "&quot;";
                continue;
            default:
                break;
        }
        // Tab, line feed and carriage return would be normalised by the parser unless written as
        // references; the other control characters cannot be carried by XML 1.0 at all.
        const bool bKeepAsRef = c == '\t' || c == '\n' || c == '\r';
        // Besides the controls below 0x20 (except the three kept ones), the noncharacters 0xFFFE
        // and 0xFFFF are refused.
        if ((c < 0x20 && !bKeepAsRef) || c == 0xFFFE || c == 0xFFFF) {
            strError = "holds the character " + CodePointText(c) + ", which XML cannot carry";
            return false;
        }
        // Plain ASCII goes out byte for byte, since GB2312 text keeps ASCII bytes unchanged.
        if (c < 0x80 && !bKeepAsRef) {
            out += static_cast<char>(c);
            continue;
        }
        if (!bKeepAsRef) {
            const std::string& strGb = Gb2312Of(c);
            if (!strGb.empty()) {
                out += strGb;
                continue;
            }
        }
        // Reached for tab, LF, CR and any character without proven GB2312 bytes: a tab gives
        // "&#9;", and code point 0x1F600 gives "&#128512;".
        out += "&#" + std::to_string(static_cast<unsigned long>(c)) + ";";
    }
    return true;
}

// ---- URLs and patterns ----

bool CheckBaseUrl(const std::string& strBase, std::string& strError) {
    const std::string strQuoted = "base URL '" + strBase + "'";
    std::size_t nHost = 0;
    if (StartsWithNoCase(strBase, "http://")) {
        nHost = 7;
    } else if (StartsWithNoCase(strBase, "https://")) {
        nHost = 8;
    } else {
        strError = strQuoted + " must start with http:// or https://";
        return false;
    }
    if (nHost == strBase.size() || strBase[nHost] == '/') {
        strError = strQuoted + " has no host";
        return false;
    }
    // The scan covers the whole string, scheme included; any byte at or below 0x20 or at or above
    // 0x7F fails, so a base with non-ASCII characters is refused.
    for (const char ch : strBase) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            strError = strQuoted + " may hold only printable ASCII without blanks";
            return false;
        }
        if (c == '?' || c == '#') {
            strError = strQuoted + " must not have a query or fragment";
            return false;
        }
    }
    return true;
}

std::string MakeFileUrl(const std::string& strBase, const std::string& strRelPath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strURL = strBase;
    if (strURL.empty() || strURL.back() != '/') {
        strURL += '/';
    }
    for (const char ch : strRelPath) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c) || c == '/') {
            strURL += ch;
        } else {
            strURL += '%';
            strURL += kHex[c >> 4];
            strURL += kHex[c & 0x0F];
        }
    }
    return strURL;
}

bool CheckPattern(const std::string& strPattern, std::string& strError) {
    const std::string strQuoted = "pattern '" + strPattern + "'";
    if (strPattern.empty()) {
        strError = "empty pattern";
        return false;
    }
    if (strPattern.front() == '/') {
        strError = strQuoted + " is absolute; patterns match paths relative to the release folder";
        return false;
    }
    for (std::size_t i = 0; i < strPattern.size(); ++i) {
        // A backslash escapes the next character, which is stepped over so an escaped '[' opens no
        // set; a trailing lone backslash has nothing to escape.
        if (strPattern[i] == '\\') {
            if (++i == strPattern.size()) {
                strError = strQuoted + " ends in a lone '\\'";
                return false;
            }
        } else if (strPattern[i] == '[') {
            // A "]" right after "[" (or "[!", "[^") is a member of the set, not its end.
            std::size_t j = i + 1;
            if (j < strPattern.size() && (strPattern[j] == '!' || strPattern[j] == '^')) {
                ++j;
            }
            if (j < strPattern.size() && strPattern[j] == ']') {
                ++j;
            }
            const std::size_t nClose = strPattern.find(']', j);
            if (nClose == std::string::npos) {
                strError = strQuoted + " has an unclosed '['";
                return false;
            }
            // Jumps to the closing ']' so characters inside a set are not read as escapes or new
            // sets; "[]a]" ends at index 3, while "[!]" finds no closing ']' and is refused.
            i = nClose;
        }
    }
    return true;
}

bool MatchPattern(const std::string& strPattern, const std::string& strRelPath) {
    // With flags 0, neither FNM_PATHNAME nor FNM_PERIOD is set, so '*' and '?' match '/' and
    // leading dots, and the whole path must match: "*.dll" matches "bin/x.dll".
    return fnmatch(strPattern.c_str(), strRelPath.c_str(), 0) == 0;
}

// ---- The manifest document ----

namespace {

// Writes one File child per call: three tabs, the tag, the encoded value, the closing tag and CR
// LF. One encoder, with its cache, serves the whole document. On failure m_strError is prefixed
// with the element name, e.g. "FileMD5 is not valid UTF-8".
class CManifestText {
  public:
    explicit CManifestText(std::string& strOut) : m_strOut(strOut) {}

    bool Element(const char* pszName, std::string_view value) {
        m_strOut += "\t\t\t<";
        m_strOut += pszName;
        m_strOut += '>';
        if (!m_encoder.Append(value, m_strOut, m_strError)) {
            m_strError = std::string(pszName) + " " + m_strError;
            return false;
        }
        m_strOut += "</";
        m_strOut += pszName;
        m_strOut += ">\r\n";
        return true;
    }
    // Numbers are written in decimal through the text overload; ASCII digits always encode.
    bool Element(const char* pszName, std::uint64_t nValue) {
        return Element(pszName, std::to_string(nValue));
    }
    bool Flag(const char* pszName, bool bValue) { return Element(pszName, bValue ? "YES" : "NO"); }

    // Refers to the caller's output string, so the object must not outlive it.
    std::string& m_strOut;
    std::string m_strError;
    CXmlGb2312Encoder m_encoder;
};

}  // namespace

bool BuildManifestDocument(const std::string& strProduct, const CLocalTime& created,
                           const std::vector<CUpdateFile>& vecEntries, std::string& strOut,
                           std::string& strError) {
    strOut.clear();
    CManifestText text(strOut);
    // Each field is zero-padded to at least the given digits, so month 3 gives "03" and the form
    // is YYYY-MM-DD hh:mm:ss.
    char szDate[64];
    std::snprintf(szDate, sizeof szDate, "%.4u-%.2u-%.2u %.2u:%.2u:%.2u", created.nYear,
                  created.nMonth, created.nDay, created.nHour, created.nMinute, created.nSecond);

    strOut += kManifestDeclaration;
    strOut += "\r\n<xmlRoot keyname=\"KeyValue\">\r\n\t<Product productname=\"";
    // The product name lands in a double-quoted attribute; the encoder turns any '"' into &quot;.
    if (!text.m_encoder.Append(strProduct, strOut, strError)) {
        strError = "product name '" + strProduct + "' " + strError;
        return false;
    }
    strOut += "\" createdate=\"";
    strOut += szDate;
    // filenum is written before the entries; a failing entry discards the whole document, so the
    // count never disagrees with what is returned.
    strOut += "\" filenum=\"" + std::to_string(vecEntries.size()) + "\">\r\n";

    for (const CUpdateFile& file : vecEntries) {
        strOut += "\t\t<File>\r\n";
        // The && chain stops at the first element that fails and leaves its message in
        // text.m_strError; the chain order is the element order in the document.
        const bool bOk =
            text.Element("FileName", file.m_strFileName) &&
            text.Element("FileMD5", file.m_strFileMD5) &&
            text.Element("FileVersion", file.m_strFileVersion) &&
            text.Element("ProductVersion", file.m_strProductVersion) &&
            text.Element("Length", file.m_nLength) &&
            text.Element("FileDateLow", file.m_ftFileDate.dwLowDateTime) &&
            text.Element("FileDateHigh", file.m_ftFileDate.dwHighDateTime) &&
            text.Element("InstallDir", file.m_strInstallDir) &&
            text.Flag("Register", file.m_bRegister) && text.Flag("ZipFile", file.m_bZipFile) &&
            text.Flag("ForceOverwrite", file.m_bForceOverwrite) &&
            text.Flag("Execute", file.m_bExecute) &&
            text.Element("ExecutePar", file.m_strExecutePar) &&
            text.Element("LocalPath", file.m_strLocalPath) && text.Element("URL", file.m_strURL) &&
            text.Element("UserName", file.m_strUserName) &&
            text.Element("Password", file.m_strPassword);
        if (!bOk) {
            // Names the entry as LocalPath, a backslash, then FileName, e.g. "entry 'bin\a.dll':
            // FileMD5 is not valid UTF-8"; with an empty LocalPath only the name appears.
            strError = "entry '" + (file.m_strLocalPath.empty() ? "" : file.m_strLocalPath + "\\") +
                       file.m_strFileName + "': " + text.m_strError;
            strOut.clear();
            return false;
        }
        strOut += "\t\t</File>\r\n";
    }
    strOut += "\t</Product>\r\n</xmlRoot>\r\n";
    return true;
}

// ---- The server list ----

bool BuildServerList(const std::vector<CServerPair>& vecServers, std::string& strOut,
                     std::string& strError) {
    strOut.clear();
    // Stops at the first bad entry; strOut then holds the lines of the entries before it.
    for (const CServerPair& server : vecServers) {
        if (!CheckServerField(server.m_strName, "server name", strError)) {
            // An empty name cannot identify the entry, so the URL is added to the message.
            if (server.m_strName.empty()) {
                strError += " (for URL '" + server.m_strURL + "')";
            }
            return false;
        }
        // '|' separates name and URL on a line, so a name holding one would be cut short; the URL
        // is not checked for it.
        if (server.m_strName.find('|') != std::string::npos) {
            strError = "server name '" + server.m_strName + "' holds '|', which ends a name";
            return false;
        }
        if (!CheckServerField(server.m_strURL, "server URL", strError)) {
            if (server.m_strURL.empty()) {
                strError = "server '" + server.m_strName + "' has an empty URL";
            }
            return false;
        }
        std::string strName;
        // Each field is converted on its own, so the error can say which one the code page cannot
        // hold.
        if (!Utf8ToAnsi(server.m_strName, strName)) {
            strError = "server name '" + server.m_strName +
                       "' cannot be written in the code page " + pellwick::kAnsiCodePage;
            return false;
        }
        std::string strURL;
        if (!Utf8ToAnsi(server.m_strURL, strURL)) {
            strError = "server URL '" + server.m_strURL + "' cannot be written in the code page " +
                       pellwick::kAnsiCodePage;
            return false;
        }
        const std::string strLine = strName + "|" + strURL;
        // The joined line is converted back and compared with the UTF-8 original, catching
        // characters the conversion accepted but mapped to something else.
        if (AnsiToUtf8(strLine) != server.m_strName + "|" + server.m_strURL) {
            strError = "server '" + server.m_strName + "' does not read back unchanged from the " +
                       "code page " + pellwick::kAnsiCodePage;
            return false;
        }
        // The limit counts the converted bytes without CR LF: a 20-byte name and a 1004-byte URL
        // make 1025 bytes and fail.
        if (strLine.size() > kMaxServerLine) {
            strError = "server line for '" + server.m_strName + "' is longer than the " +
                       std::to_string(kMaxServerLine) + " bytes the updater reads";
            return false;
        }
        strOut += strLine + "\r\n";
    }
    return true;
}
