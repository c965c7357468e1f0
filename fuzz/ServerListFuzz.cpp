// Fuzzes the server-list reader and the combobox fill with arbitrary file contents.
//
// The reader takes the file in blocks of 64 KiB, so lines that straddle a block boundary need
// larger files than fuzzing makes. An input that starts with the byte 0xFF and one more byte N is
// therefore placed after a filler line so that the boundary falls N bytes into the rest of the
// input; any other input is the file as it is. (Few inputs take the slow way of 64 KiB files.)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "manifest/ManifestText.h"
#include "serverlist/Server.h"
#include "serverlist/ServerListReader.h"
#include "system/CodePage.h"
#include "ui/Controls.h"

namespace {

constexpr int kComboId = 1000;
constexpr std::size_t kReaderBlockBytes = 64 * 1024;

// The file content for an input (see the top of this file).
std::string FileContent(const std::uint8_t* pData, std::size_t nSize) {
    const char* pChars = reinterpret_cast<const char*>(pData);
    if (nSize < 2 || pData[0] != 0xFF) {
        return std::string(pChars, nSize);
    }
    const std::size_t nShift = pData[1];
    // A line without a bar: skipped by the reader, whatever comes after it.
    std::string strFile(kReaderBlockBytes - nShift - 1, 'x');
    strFile += '\n';
    strFile.append(pChars + 2, nSize - 2);
    return strFile;
}

// Lines as the reader counts them: those ended by LF, plus a last one without a line end, all
// before the first 0x1A byte.
std::size_t CountLines(const std::string& strFile) {
    const auto itEnd = std::find(strFile.begin(), strFile.end(), '\x1A');
    const auto nEnds = static_cast<std::size_t>(std::count(strFile.begin(), itEnd, '\n'));
    const bool bUnended = itEnd != strFile.begin() && itEnd[-1] != '\n';
    return nEnds + (bUnended ? 1 : 0);
}

void CheckField(const std::string& str) {
    FUZZ_CHECK(!str.empty());
    FUZZ_CHECK(IsValidUtf8(str));
    FUZZ_CHECK(TrimWide(str) == str);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strFile = FileContent(pData, nSize);
    const CFuzzScratch& scratch = CFuzzScratch::Get();
    scratch.Rewrite(reinterpret_cast<const std::uint8_t*>(strFile.data()), strFile.size());

    CServers servers;
    const std::uint32_t nCount = ReadServerList(scratch.InputPath(), servers);
    FUZZ_CHECK(nCount != SERVER_LIST_NOT_OPENED);
    FUZZ_CHECK(static_cast<int>(nCount) == servers.GetCount());
    FUZZ_CHECK(nCount <= CountLines(strFile));

    CComboBox combo(kComboId);
    servers.FillComboBox(combo);
    FUZZ_CHECK(combo.GetCount() == static_cast<int>(nCount));
    FUZZ_CHECK(nCount == 0 ? combo.GetCurSel() == CB_ERR
                           : combo.GetCurSel() >= 0 && combo.GetCurSel() < combo.GetCount());

    std::set<std::uintptr_t> seen;
    std::string strPrevious;
    for (int i = 0; i < combo.GetCount(); ++i) {
        std::string strText;
        FUZZ_CHECK(combo.GetLBText(i, strText) != CB_ERR);
        const std::uintptr_t data = combo.GetItemData(i);
        FUZZ_CHECK(data != 0 && seen.insert(data).second);
        const auto* pServer = reinterpret_cast<const CServer*>(data);
        FUZZ_CHECK(pServer->m_strName == strText);
        CheckField(pServer->m_strName);
        CheckField(pServer->m_strURL);
        FUZZ_CHECK(pServer->m_strName.find('|') == std::string::npos);
        if (i > 0) {
            FUZZ_CHECK(CompareNoCaseAscii(strPrevious, strText) <= 0);
        }
        strPrevious = std::move(strText);
    }
    return 0;
}
