// Builds small Windows program files (PE format) in memory for tests: a DOS header, the PE
// headers and one ".rsrc" section with a resource tree. With a version, the tree holds an
// RT_RCDATA resource first and then RT_VERSION with a VS_VERSIONINFO block, so a reader has
// to search the types; without one it holds only the RT_RCDATA resource.
//
// Plain functions returning the file's bytes; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using CPeVersionParts = std::array<std::uint16_t, 4>;

// What the built file holds.
struct CPeSpec {
    bool bPe32Plus = false;  // PE32+ (64-bit) headers instead of PE32
    bool bVersion = true;    // RT_VERSION present
    bool bResources = true;  // a resource directory at all (false: no .rsrc section)
    CPeVersionParts file = {1, 0, 0, 0};
    std::optional<CPeVersionParts> product;  // defaults to the file version
};

// File offsets of the parts that a reader walks through, for tests that corrupt them. Parts
// that the built file does not hold are 0.
struct CPeLayout {
    std::size_t nPeHeader = 0;        // "PE\0\0"; the COFF header follows
    std::size_t nOptionalHeader = 0;  // its magic
    std::size_t nResourceEntry = 0;   // data directory 2: resource RVA, size
    std::size_t nSectionTable = 0;
    std::size_t nResourceRoot = 0;      // the root resource directory
    std::size_t nVersionTypeEntry = 0;  // the root's entry for RT_VERSION
    std::size_t nVersionNameDir = 0;
    std::size_t nVersionLangDir = 0;
    std::size_t nVersionDataEntry = 0;  // RVA, size, code page, reserved
    std::size_t nVersionInfo = 0;       // VS_VERSIONINFO: wLength, wValueLength, wType, key
    std::size_t nFixedFileInfo = 0;     // VS_FIXEDFILEINFO, its signature first
};

std::string BuildPe(const CPeSpec& spec, CPeLayout* pLayout = nullptr);

// A PE32 file with file version a.b.c.d and the given product version (the file version when
// none is given).
std::string BuildPeWithVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                               std::optional<CPeVersionParts> product = std::nullopt);
// A PE32 file with resources but no version resource.
std::string BuildPeWithoutVersion();
