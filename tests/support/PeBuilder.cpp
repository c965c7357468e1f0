/*
 * Lays out a minimal PE file in a byte string: a DOS header, the PE signature, the COFF and
 * optional headers, and a section table, all padded to 0x200 bytes. When resources are asked for,
 * the .rsrc section is built in its own CImage with section-relative offsets. It is then copied to
 * file offset 0x200 and mapped at RVA 0x1000. BuildPe records the file offset of each structure in
 * a CPeLayout as it writes it, and the two wrappers only fill a CPeSpec.
 */
#include "support/PeBuilder.h"

#include <cstring>
#include <vector>

namespace {

// The DOS header's field at 0x3C holds this offset, so the PE signature directly follows the
// 64-byte DOS header.
constexpr std::size_t kPeHeader = 0x40;  // e_lfanew
constexpr std::size_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// A resource RVA r lies at file offset r - 0x1000 + 0x200.
constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::size_t kRsrcRaw = 0x200;  // the headers fill the first 0x200 bytes

constexpr std::uint32_t kRtRcData = 10;
constexpr std::uint32_t kRtVersion = 16;
// Set in a directory entry's offset field when it points at another directory rather than at a
// data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// A growing little-endian byte image.
class CImage {
  public:
    // Writing past the end first grows the image with zero bytes, so every field not written stays
    // zero.
    void Put16(std::size_t nAt, std::uint16_t n) {
        Reserve(nAt + 2);
        m_str[nAt] = static_cast<char>(n & 0xFF);
        m_str[nAt + 1] = static_cast<char>(n >> 8);
    }
    void Put32(std::size_t nAt, std::uint32_t n) {
        Put16(nAt, static_cast<std::uint16_t>(n & 0xFFFF));
        Put16(nAt + 2, static_cast<std::uint16_t>(n >> 16));
    }
    void PutBytes(std::size_t nAt, const void* p, std::size_t n) {
        Reserve(nAt + n);
        std::memcpy(m_str.data() + nAt, p, n);
    }
    void Reserve(std::size_t n) {
        if (m_str.size() < n) {
            m_str.resize(n, '\0');
        }
    }
    std::size_t Size() const { return m_str.size(); }
    std::string Take() { return std::move(m_str); }

  private:
    std::string m_str;
};

// nAlign must be nonzero. For example, AlignUp(169, 4) is 172, and AlignUp(264, 0x200) is 0x200.
std::size_t AlignUp(std::size_t n, std::size_t nAlign) {
    return (n + nAlign - 1) / nAlign * nAlign;
}

// VS_VERSIONINFO with the fixed information only, 92 bytes.
std::string VersionBlock(const CPeVersionParts& file, const CPeVersionParts& product) {
    CImage block;
    // 92 is 40 bytes of header and padded key plus 52 bytes of VS_FIXEDFILEINFO.
    block.Put16(0, 92);  // wLength
    block.Put16(2, 52);  // wValueLength
    block.Put16(4, 0);   // wType: binary
    const char kKey[] = "VS_VERSION_INFO";
    // The key is written as UTF-16 with its NUL included: 16 units, filling bytes 6 to 38.
    for (std::size_t i = 0; i < sizeof kKey; ++i) {
        block.Put16(6 + 2 * i, static_cast<std::uint16_t>(kKey[i]));
    }
    const std::size_t f = 40;  // 6 + 32 key bytes, padded to 32 bits
    block.Put32(f + 0, 0xFEEF04BDu);
    block.Put32(f + 4, 0x00010000u);
    block.Put32(f + 8, (std::uint32_t{file[0]} << 16) | file[1]);
    block.Put32(f + 12, (std::uint32_t{file[2]} << 16) | file[3]);
    block.Put32(f + 16, (std::uint32_t{product[0]} << 16) | product[1]);
    block.Put32(f + 20, (std::uint32_t{product[2]} << 16) | product[3]);
    block.Put32(f + 24, 0x3F);     // dwFileFlagsMask
    block.Put32(f + 32, 0x40004);  // dwFileOS: VOS_NT_WINDOWS32
    block.Put32(f + 36, 1);        // dwFileType: VFT_APP
    // The last field written ends at byte 80, so this zero-fills the remaining fields up to the
    // declared 92 bytes.
    block.Reserve(92);
    return block.Take();
}

}  // namespace

std::string BuildPe(const CPeSpec& spec, CPeLayout* pLayout) {
    CPeLayout layout;
    CImage img;

    // DOS header: "MZ" and the offset of the PE header.
    img.PutBytes(0, "MZ", 2);
    img.Put32(0x3C, kPeHeader);

    // "PE\0\0" and the COFF header.
    const std::size_t nOptionalSize = spec.bPe32Plus ? 240 : 224;
    const std::uint16_t nSections = spec.bResources ? 1 : 0;
    layout.nPeHeader = kPeHeader;
    img.PutBytes(kPeHeader, "PE\0\0", 4);
    const std::size_t nCoff = kPeHeader + 4;
    img.Put16(nCoff + 0, spec.bPe32Plus ? 0x8664 : 0x14c);  // Machine: x64 or i386
    img.Put16(nCoff + 2, nSections);
    img.Put16(nCoff + 16, static_cast<std::uint16_t>(nOptionalSize));
    // 0x0102 marks an executable 32-bit-machine image, and 0x0022 an executable
    // large-address-aware one.
    img.Put16(nCoff + 18, spec.bPe32Plus ? 0x0022 : 0x0102);  // executable image

    // Optional header; the data directories follow NumberOfRvaAndSizes.
    const std::size_t nOpt = nCoff + 20;
    layout.nOptionalHeader = nOpt;
    img.Put16(nOpt, spec.bPe32Plus ? 0x20b : 0x10b);
    img.Put32(nOpt + 32, kSectionAlignment);
    img.Put32(nOpt + 36, kFileAlignment);
    img.Put32(nOpt + 56, 2 * kSectionAlignment);  // SizeOfImage
    img.Put32(nOpt + 60, kRsrcRaw);               // SizeOfHeaders
    img.Put16(nOpt + 68, 2);                      // Subsystem: Windows GUI
    // NumberOfRvaAndSizes sits at 92 in PE32 and at 108 in PE32+, and the 8-byte data directories
    // follow it. For PE32 that is 0x58 + 92 = 180, so directory 2, the resource one, starts at 180
    // + 4 + 16 = 200.
    const std::size_t nCount = nOpt + (spec.bPe32Plus ? 108 : 92);
    img.Put32(nCount, 16);
    layout.nResourceEntry = nCount + 4 + 8 * 2;
    // This is 312 for PE32 and 328 for PE32+, either way well inside the 0x200 header area.
    const std::size_t nSectionTable = nOpt + nOptionalSize;
    layout.nSectionTable = nSectionTable;
    // A file without resources is exactly these 0x200 bytes, with NumberOfSections 0 and the
    // resource directory left zero.
    img.Reserve(kRsrcRaw);

    if (!spec.bResources) {
        if (pLayout) {
            *pLayout = layout;
        }
        return img.Take();
    }

    // The resource tree: root, then per type a name and a language directory with one entry
    // each, then the data entries, then the data.
    struct CResource {
        std::uint32_t dwType;
        std::string strData;
    };
    std::vector<CResource> resources = {{kRtRcData, std::string("pellwick\0", 9)}};
    if (spec.bVersion) {
        resources.push_back(
            {kRtVersion, VersionBlock(spec.file, spec.product.value_or(spec.file))});
    }
    const std::size_t nTypes = resources.size();
    // The root is 16 bytes plus 8 per type. Each type then gets a name directory and a language
    // directory of 24 bytes each, followed by 16-byte data entries and then the data. With two
    // types, the data entries are at 128 and 144 and the data starts at 160.
    const std::size_t nRootSize = 16 + 8 * nTypes;
    const std::size_t nTreeSize = nRootSize + nTypes * 2 * (16 + 8);
    const std::size_t nDataEntries = nTreeSize;
    std::size_t nData = nDataEntries + 16 * nTypes;

    CImage rsrc;
    // Offset 14 of a directory header counts ID entries; the named count stays 0.
    rsrc.Put16(14, static_cast<std::uint16_t>(nTypes));  // NumberOfIdEntries
    for (std::size_t i = 0; i < nTypes; ++i) {
        const std::size_t nNameDir = nRootSize + i * 2 * (16 + 8);
        const std::size_t nLangDir = nNameDir + 16 + 8;
        const std::size_t nDataEntry = nDataEntries + 16 * i;
        rsrc.Put32(16 + 8 * i, resources[i].dwType);
        // A directory offset is section-relative with kSubdirectory set. The language entry points
        // at its data entry without that bit, which marks a leaf.
        rsrc.Put32(16 + 8 * i + 4, kSubdirectory | static_cast<std::uint32_t>(nNameDir));
        rsrc.Put16(nNameDir + 14, 1);
        rsrc.Put32(nNameDir + 16, 1);  // name ID 1
        rsrc.Put32(nNameDir + 20, kSubdirectory | static_cast<std::uint32_t>(nLangDir));
        rsrc.Put16(nLangDir + 14, 1);
        rsrc.Put32(nLangDir + 16, 0x0409);  // English (United States)
        rsrc.Put32(nLangDir + 20, static_cast<std::uint32_t>(nDataEntry));
        // A data entry holds an RVA, not a section offset.
        rsrc.Put32(nDataEntry, kRsrcRva + static_cast<std::uint32_t>(nData));
        rsrc.Put32(nDataEntry + 4, static_cast<std::uint32_t>(resources[i].strData.size()));
        rsrc.PutBytes(nData, resources[i].strData.data(), resources[i].strData.size());
        if (resources[i].dwType == kRtVersion) {
            // These are file offsets. With two types the version data is at 172, so nVersionInfo
            // is 684 and nFixedFileInfo is 724, using the same 40 as VersionBlock.
            layout.nVersionTypeEntry = kRsrcRaw + 16 + 8 * i;
            layout.nVersionNameDir = kRsrcRaw + nNameDir;
            layout.nVersionLangDir = kRsrcRaw + nLangDir;
            layout.nVersionDataEntry = kRsrcRaw + nDataEntry;
            layout.nVersionInfo = kRsrcRaw + nData;
            layout.nFixedFileInfo = kRsrcRaw + nData + 40;
        }
        // Keeps each piece of data 4-byte aligned: the 9 RT_RCDATA bytes at 160 move the next
        // piece to 172.
        nData = AlignUp(nData + resources[i].strData.size(), 4);
    }
    layout.nResourceRoot = kRsrcRaw;
    // The data directory and VirtualSize take this unpadded size; only SizeOfRawData is padded.
    const std::size_t nRsrcSize = rsrc.Size();
    const std::size_t nRawSize = AlignUp(nRsrcSize, kFileAlignment);
    rsrc.Reserve(nRawSize);

    img.Put32(layout.nResourceEntry, kRsrcRva);
    img.Put32(layout.nResourceEntry + 4, static_cast<std::uint32_t>(nRsrcSize));

    img.PutBytes(nSectionTable, ".rsrc", 5);
    img.Put32(nSectionTable + 8, static_cast<std::uint32_t>(nRsrcSize));  // VirtualSize
    img.Put32(nSectionTable + 12, kRsrcRva);
    img.Put32(nSectionTable + 16, static_cast<std::uint32_t>(nRawSize));
    img.Put32(nSectionTable + 20, kRsrcRaw);
    img.Put32(nSectionTable + 36, 0x40000040u);  // initialised data, readable

    const std::string strRsrc = rsrc.Take();
    // Placed at PointerToRawData. The default spec gives a 1024-byte file.
    img.PutBytes(kRsrcRaw, strRsrc.data(), strRsrc.size());
    if (pLayout) {
        *pLayout = layout;
    }
    return img.Take();
}

std::string BuildPeWithVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d,
                               std::optional<CPeVersionParts> product) {
    CPeSpec spec;
    spec.file = {a, b, c, d};
    spec.product = product;
    return BuildPe(spec);
}

std::string BuildPeWithoutVersion() {
    CPeSpec spec;
    spec.bVersion = false;
    return BuildPe(spec);
}
