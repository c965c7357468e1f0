// Writes the seed files of fuzz_pe_version into a directory: small Windows program files built by
// the tests' PeBuilder, with and without a version resource, in both header forms, and one cut
// short.
//
//   make_pe_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "support/PeBuilder.h"

namespace {

bool WriteSeed(const std::string& strDir, const char* pszName, const std::string& strBytes) {
    std::ofstream out(strDir + "/" + pszName, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pe_seeds DIR\n");
        return 2;
    }
    const std::string strDir = argv[1];
    CPeSpec pe32Plus;
    pe32Plus.bPe32Plus = true;
    pe32Plus.file = {10, 0, 19041, 1};
    pe32Plus.product = CPeVersionParts{10, 0, 0, 0};
    CPeSpec noResources;
    noResources.bResources = false;

    const bool bOk =
        WriteSeed(strDir, "pe32-version", BuildPeWithVersion(1, 2, 3, 4)) &&
        WriteSeed(strDir, "pe32plus-version", BuildPe(pe32Plus)) &&
        WriteSeed(strDir, "pe32-no-version", BuildPeWithoutVersion()) &&
        WriteSeed(strDir, "pe32-no-resources", BuildPe(noResources)) &&
        // cut inside the resource section, before the version block ends
        WriteSeed(strDir, "pe32-version-cut", BuildPeWithVersion(1, 2, 3, 4).substr(0, 0x2C0));
    if (!bOk) {
        std::fprintf(stderr, "make_pe_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
