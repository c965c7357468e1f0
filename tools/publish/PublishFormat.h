// The texts the publishing tool writes: the manifest document (GB2312, CR LF, tab-indented) with
// its escaping and download URLs, and the server list (the ANSI code page, CR LF). Pure text
// work: nothing here touches the file system.
//
// Any thread; CXmlGb2312Encoder is not shared between threads (each owner uses its own).
#pragma once

#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/UpdateFile.h"
#include "system/Files.h"

// The XML declaration every published manifest starts with.
inline constexpr const char kManifestDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\" ?>";

// Owns one iconv conversion descriptor.
class CIconv {
  public:
    CIconv(const char* pszTo, const char* pszFrom);
    ~CIconv();
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    bool IsOpen() const { return m_h != reinterpret_cast<iconv_t>(-1); }
    // Converts the whole input into out (replacing it); false when any of it does not convert.
    bool Convert(std::string_view in, std::string& out);

  private:
    iconv_t m_h;
};

// Turns UTF-8 text into XML text in GB2312 bytes: the XML special characters and tab, line feed
// and carriage return become references, and every character that GB2312 cannot hold (or that
// would not come back unchanged, read as GB2312 or as code page 936) becomes a decimal character
// reference "&#N;", so any name survives the reader. The results per character are cached.
class CXmlGb2312Encoder {
  public:
    CXmlGb2312Encoder();
    ~CXmlGb2312Encoder();
    CXmlGb2312Encoder(const CXmlGb2312Encoder&) = delete;
    CXmlGb2312Encoder& operator=(const CXmlGb2312Encoder&) = delete;

    // Appends the encoded text to out. False, with the reason in strError, when the text is not
    // valid UTF-8 or holds a character that XML cannot carry at all (most control characters).
    bool Append(std::string_view utf8, std::string& out, std::string& strError);

  private:
    // The GB2312 bytes of one character, or empty when it needs a character reference.
    const std::string& Gb2312Of(char32_t c);

    CIconv m_toGb;  // UTF-8 -> GB2312
    // Back to UTF-8, to prove each character comes back unchanged: strictly, and as readers that
    // take GB2312 for its superset, the Windows code page 936, do.
    CIconv m_fromGb;
    CIconv m_fromCp936;
    std::map<char32_t, std::string> m_mapCache;
};

// Decodes one UTF-8 sequence at text[nPos]; advances nPos. False for a malformed, overlong or
// surrogate sequence, or one beyond U+10FFFF.
bool DecodeUtf8(std::string_view text, std::size_t& nPos, char32_t& c);

// Whether the base URL can carry file URLs: http or https, a host, printable ASCII without
// blanks, and neither query nor fragment. strError says why not.
bool CheckBaseUrl(const std::string& strBase, std::string& strError);
// The download URL of a file: the base URL, one "/" (the base's own trailing "/" serves), and the
// relative path with each "/"-separated segment percent-encoded as UTF-8 (unreserved characters
// A-Z a-z 0-9 - . _ ~ kept, everything else %XX in upper case).
std::string MakeFileUrl(const std::string& strBase, const std::string& strRelPath);

// Whether a glob pattern is usable on relative paths: not empty, not absolute, brackets closed.
bool CheckPattern(const std::string& strPattern, std::string& strError);
// fnmatch of the whole relative path; "*" also matches "/".
bool MatchPattern(const std::string& strPattern, const std::string& strRelPath);

// The manifest document: declaration, xmlRoot, Product with productname, createdate and filenum,
// one File per entry with its seventeen children in the reader's order. Each entry's text fields
// go in as they are; m_nLength must fit in 32 bits. False, with the reason in strError, when a
// text cannot be encoded (strError then names the entry by its FileName and LocalPath).
bool BuildManifestDocument(const std::string& strProduct, const CLocalTime& created,
                           const std::vector<CUpdateFile>& vecEntries, std::string& strOut,
                           std::string& strError);

// One server-list entry.
struct CServerPair {
    std::string m_strName;
    std::string m_strURL;
};

// The server-list file: "name|url" lines ended by CR LF, in the build's ANSI code page. Each
// entry must read back unchanged: a name without "|", both without control characters or white
// space at their ends, neither empty, each character held by the code page, the line within the
// reader's 1024 bytes. False, with the reason naming the entry in strError, otherwise.
bool BuildServerList(const std::vector<CServerPair>& vecServers, std::string& strOut,
                     std::string& strError);
