// Fuzzes the reader of the version resource of Windows programs with arbitrary file contents.
//
// Checked for every input, besides the sanitizers (which catch any read outside the buffer): a
// version found carries the VS_FIXEDFILEINFO signature; and the reader over a file on disk, which
// reads piecewise, finds exactly what the reader over the bytes in memory finds.

#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "system/PeVersion.h"

namespace {

constexpr std::uint32_t kSignature = 0xFEEF04BDu;

bool SameInfo(const VS_FIXEDFILEINFO& a, const VS_FIXEDFILEINFO& b) {
    return a.dwSignature == b.dwSignature && a.dwStrucVersion == b.dwStrucVersion &&
           a.dwFileVersionMS == b.dwFileVersionMS && a.dwFileVersionLS == b.dwFileVersionLS &&
           a.dwProductVersionMS == b.dwProductVersionMS &&
           a.dwProductVersionLS == b.dwProductVersionLS && a.dwFileFlagsMask == b.dwFileFlagsMask &&
           a.dwFileFlags == b.dwFileFlags && a.dwFileOS == b.dwFileOS &&
           a.dwFileType == b.dwFileType && a.dwFileSubtype == b.dwFileSubtype &&
           a.dwFileDateMS == b.dwFileDateMS && a.dwFileDateLS == b.dwFileDateLS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // libFuzzer hands over a buffer of exactly nSize bytes: any read past its end is reported.
    VS_FIXEDFILEINFO fromMemory{};
    const bool bInMemory = ParsePeVersionInfo(pData, nSize, fromMemory);
    if (bInMemory) {
        FUZZ_CHECK(fromMemory.dwSignature == kSignature);
        FUZZ_CHECK(!FormatFileVersion(fromMemory).empty());
    }

    const CFuzzScratch& scratch = CFuzzScratch::Get();
    scratch.Rewrite(pData, nSize);
    VS_FIXEDFILEINFO fromFile{};
    const bool bOnDisk = ReadPeVersionInfo(scratch.InputPath(), fromFile);
    FUZZ_CHECK(bOnDisk == bInMemory);
    if (bOnDisk) {
        FUZZ_CHECK(SameInfo(fromFile, fromMemory));
    }
    return 0;
}
