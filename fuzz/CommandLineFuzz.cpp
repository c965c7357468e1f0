// Fuzzes the splitter of Windows parameter texts with arbitrary bytes.
//
// Checked for every input, besides the sanitizers: the arguments never number more, nor hold
// more bytes together, than the text has bytes; a text without quotes or backslashes splits at
// its blanks and tabs and nowhere else; and the arguments, quoted back into one text the way
// Windows programs quote them, split into the same arguments again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "system/Launch.h"

namespace {

// The words of a text separated by runs of blanks and tabs.
std::vector<std::string> SplitAtBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t nStart = text.find_first_not_of(" \t", i);
        if (nStart == std::string_view::npos) {
            break;
        }
        const std::size_t nEnd = std::min(text.find_first_of(" \t", nStart), text.size());
        words.emplace_back(text.substr(nStart, nEnd - nStart));
        i = nEnd;
    }
    return words;
}

// One argument as a Windows program writes it into a command line: bare when it has no blank,
// tab or quote and is not empty; otherwise in quotes, with a backslash before each quote and the
// backslashes right before a quote (or before the closing quote) doubled.
void AppendQuoted(std::string& strLine, const std::string& strArg) {
    if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos) {
        strLine += strArg;
        return;
    }
    strLine += '"';
    std::size_t nBackslashes = 0;
    for (const char c : strArg) {
        if (c == '\\') {
            ++nBackslashes;
            continue;
        }
        if (c == '"') {
            strLine.append(2 * nBackslashes + 1, '\\');
        } else {
            strLine.append(nBackslashes, '\\');
        }
        nBackslashes = 0;
        strLine += c;
    }
    strLine.append(2 * nBackslashes, '\\');
    strLine += '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string_view text(reinterpret_cast<const char*>(pData), nSize);
    const std::vector<std::string> args = SplitCommandLine(text);

    FUZZ_CHECK(args.size() <= text.size());
    std::size_t nBytes = 0;
    for (const std::string& strArg : args) {
        nBytes += strArg.size();
    }
    FUZZ_CHECK(nBytes <= text.size());

    if (text.find_first_of("\"\\") == std::string_view::npos) {
        FUZZ_CHECK(args == SplitAtBlanks(text));
    }

    std::string strLine;
    for (const std::string& strArg : args) {
        if (!strLine.empty()) {
            strLine += ' ';
        }
        AppendQuoted(strLine, strArg);
    }
    FUZZ_CHECK(SplitCommandLine(strLine) == args);
    return 0;
}
