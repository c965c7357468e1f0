// Fuzzes the manifest reader (CUpdateFiles::Load) with arbitrary documents, the three base
// directories lying in a scratch directory.
//
// Checked for every input, besides the sanitizers: a failed load leaves the collection empty;
// every entry's path is its base directory (the one its InstallDir names), "/" and a relative
// part that uses "/" only and has no ".." part and no control character, so that no entry can
// place its file outside its base directory; the names of the entries left out as unsafe are
// printable.

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "manifest/ManifestText.h"
#include "manifest/UpdateFiles.h"

namespace {

bool HasControl(std::string_view str) {
    for (std::size_t i = 0; i < str.size(); ++i) {
        const auto c = static_cast<unsigned char>(str[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        // C1 controls, U+0080 to U+009F
        if (c == 0xC2 && i + 1 < str.size() && static_cast<unsigned char>(str[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(str[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

// The relative part stays below the base directory: no "..", no "\" (which another file system
// layer could take as a separator), no control character.
bool StaysBelow(std::string_view relative) {
    if (relative.find('\\') != std::string_view::npos || HasControl(relative)) {
        return false;
    }
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nEnd = relative.find('/', nStart);
        if (relative.substr(nStart, nEnd - nStart) == "..") {
            return false;
        }
        if (nEnd == std::string_view::npos) {
            return true;
        }
        nStart = nEnd + 1;
    }
}

void CheckEntry(const CUpdateFiles& files, const CUpdateFile& entry) {
    const std::string* pBase = &files.m_szModuleDir;
    if (EqualsNoCaseAscii(entry.m_strInstallDir, "WINDOWSDIR")) {
        pBase = &files.m_szWindowsDir;
    } else if (EqualsNoCaseAscii(entry.m_strInstallDir, "SYSTEMDIR")) {
        pBase = &files.m_szSystemDir;
    }
    const std::string strPrefix = *pBase + "/";
    const std::string_view path = entry.m_strFilePath;
    FUZZ_CHECK(path.substr(0, strPrefix.size()) == strPrefix);
    FUZZ_CHECK(StaysBelow(path.substr(strPrefix.size())));
    FUZZ_CHECK(!entry.m_bNeedUpdate);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*pArgc*/, char*** /*pArgv*/) {
    // As main() does before any manifest is read.
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const CFuzzScratch& scratch = CFuzzScratch::Get();
    scratch.Rewrite(pData, nSize);

    CUpdateFiles files(scratch.Dir() + "/module", scratch.Dir() + "/windows",
                       scratch.Dir() + "/system");
    const bool bLoaded = files.Load(scratch.InputPath());
    if (!bLoaded) {
        FUZZ_CHECK(files.GetCount() == 0);
    }
    while (CUpdateFile* pRaw = files.PopFirst()) {
        const std::unique_ptr<CUpdateFile> pEntry(pRaw);
        CheckEntry(files, *pEntry);
    }
    for (const std::string& strName : files.TakeUnsafeNames()) {
        FUZZ_CHECK(!HasControl(strName));
    }
    return 0;
}
