#include "serverlist/ServerListReader.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "serverlist/Server.h"
#include "system/CodePage.h"

namespace {

// The file is read in blocks of this size and split into lines here, so memory stays bounded
// whatever the file's size.
constexpr std::size_t kBlockBytes = 64 * 1024;
// A line longer than this cannot be a server entry (the format allows 1024 bytes; longer lines
// are still read whole up to here). Beyond it the line is skipped rather than cut, so a long
// garbage line neither holds unbounded memory nor yields a truncated URL.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
constexpr char kEndOfFile = '\x1A';

// Takes one line (its bytes without the line end) apart; adds the entry when it is one.
bool AddLine(std::string_view bytes, CServers& servers) {
    const std::string strLine = TrimWide(AnsiToUtf8(bytes));
    const std::size_t nBar = strLine.find('|');
    if (nBar == std::string::npos || nBar == 0) {
        return false;
    }
    std::string strName = TrimWide(std::string_view(strLine).substr(0, nBar));
    std::string strURL = TrimWide(std::string_view(strLine).substr(nBar + 1));
    if (strName.empty() || strURL.empty()) {
        return false;
    }
    return servers.AddServer(std::move(strName), std::move(strURL));
}

// Collects the bytes of one line across blocks.
class CLineSplitter {
  public:
    explicit CLineSplitter(CServers& servers) : m_servers(servers) {}

    // Feeds a block; every line it completes is handed to AddLine.
    void Feed(const char* pData, std::size_t nSize) {
        while (nSize > 0) {
            const char* pEnd = static_cast<const char*>(std::memchr(pData, '\n', nSize));
            const std::size_t nPart = pEnd ? static_cast<std::size_t>(pEnd - pData) : nSize;
            Append(pData, nPart);
            if (!pEnd) {
                return;
            }
            // CR LF is one line end.
            if (!m_strLine.empty() && m_strLine.back() == '\r') {
                m_strLine.pop_back();
            }
            EndLine();
            pData += nPart + 1;
            nSize -= nPart + 1;
        }
    }
    // The last line needs no line end.
    void Finish() {
        if (!m_strLine.empty() || m_bOverlong) {
            EndLine();
        }
    }
    // Forgets a line cut off by a read error.
    void Discard() {
        m_strLine.clear();
        m_bOverlong = false;
    }
    std::uint32_t GetCount() const { return m_nCount; }

  private:
    void Append(const char* pData, std::size_t nSize) {
        if (m_bOverlong) {
            return;
        }
        if (m_strLine.size() + nSize > kMaxLineBytes) {
            m_bOverlong = true;
            std::string().swap(m_strLine);
            return;
        }
        m_strLine.append(pData, nSize);
    }
    void EndLine() {
        if (!m_bOverlong && AddLine(m_strLine, m_servers)) {
            ++m_nCount;
        }
        m_strLine.clear();
        m_bOverlong = false;
    }

    CServers& m_servers;
    std::string m_strLine;
    bool m_bOverlong = false;
    std::uint32_t m_nCount = 0;
};

}  // namespace

std::uint32_t ReadServerList(const std::string& strPath, CServers& servers) {
    CLineSplitter splitter(servers);
    try {
        std::ifstream file(strPath, std::ios::in | std::ios::binary);
        if (!file.is_open()) {
            return SERVER_LIST_NOT_OPENED;
        }
        const auto pBlock = std::make_unique_for_overwrite<char[]>(kBlockBytes);
        bool bReadAny = false;
        for (;;) {
            file.read(pBlock.get(), static_cast<std::streamsize>(kBlockBytes));
            if (file.bad()) {
                // A read error (a directory fails here): not opened when nothing could be
                // read at all; otherwise the entries read so far stand and the cut line is
                // dropped.
                if (!bReadAny) {
                    return SERVER_LIST_NOT_OPENED;
                }
                splitter.Discard();
                break;
            }
            const auto nGot = static_cast<std::size_t>(file.gcount());
            bReadAny = true;
            const char* pStop =
                static_cast<const char*>(std::memchr(pBlock.get(), kEndOfFile, nGot));
            splitter.Feed(pBlock.get(),
                          pStop ? static_cast<std::size_t>(pStop - pBlock.get()) : nGot);
            if (pStop || !file) {
                splitter.Finish();
                break;
            }
        }
    } catch (const std::exception&) {
        // Out of memory: the entries added so far stand.
    }
    return splitter.GetCount();
}
