#include "system/PeVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "system/UniqueFd.h"

namespace {

// Layout of the PE format, as far as the walk to the version resource needs it.
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kLfanewOffset = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;  // after the 4-byte "PE\0\0"
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint64_t kResourceDirectorySize = 16;
constexpr std::uint64_t kResourceEntrySize = 8;
constexpr std::uint32_t kResourceSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" with its terminating
// zero in UTF-16LE, padding to a 32-bit boundary, then VS_FIXEDFILEINFO.
constexpr char kVersionKey[] = "VS_VERSION_INFO";
constexpr std::uint64_t kVersionKeyOffset = 6;
constexpr std::uint64_t kVersionKeyBytes = 2 * sizeof kVersionKey;  // 16 units with the zero
constexpr std::uint64_t kFixedInfoOffset = (kVersionKeyOffset + kVersionKeyBytes + 3) & ~3ull;
constexpr std::uint64_t kVersionHeadSize = kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO);

// A version resource claiming more than this is refused rather than trusted.
constexpr std::uint32_t kMaxResourceSize = 64u * 1024 * 1024;

inline std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Where the bytes come from: a whole file in memory, or a file read piecewise with pread.
// Read fails unless every byte asked for lies inside the file.
class CMemorySource {
  public:
    CMemorySource(const std::uint8_t* pData, std::size_t nSize) : m_pData(pData), m_nSize(nSize) {}

    bool Read(std::uint64_t nOffset, void* pOut, std::size_t nLength) const {
        if (nOffset > m_nSize || nLength > m_nSize - nOffset) {
            return false;
        }
        if (nLength != 0) {
            std::memcpy(pOut, m_pData + nOffset, nLength);
        }
        return true;
    }

  private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
};

class CFileSource {
  public:
    CFileSource(int fd, std::uint64_t nSize) : m_fd(fd), m_nSize(nSize) {}

    bool Read(std::uint64_t nOffset, void* pOut, std::size_t nLength) const {
        if (nOffset > m_nSize || nLength > m_nSize - nOffset) {
            return false;
        }
        auto* p = static_cast<std::uint8_t*>(pOut);
        while (nLength != 0) {
            const ssize_t nRead = pread(m_fd, p, nLength, static_cast<off_t>(nOffset));
            if (nRead < 0 && errno == EINTR) {
                continue;
            }
            if (nRead <= 0) {
                return false;  // a read error, or the file shrank under us
            }
            p += nRead;
            nOffset += static_cast<std::uint64_t>(nRead);
            nLength -= static_cast<std::size_t>(nRead);
        }
        return true;
    }

  private:
    int m_fd;
    std::uint64_t m_nSize;
};

struct CSection {
    std::uint32_t dwVirtualAddress;
    std::uint32_t dwVirtualSize;
    std::uint32_t dwSizeOfRawData;
    std::uint32_t dwPointerToRawData;
};

// Walks one file's headers, section table and resource tree to its version resource.
template <class TSource>
class CPeWalker {
  public:
    explicit CPeWalker(const TSource& source) : m_source(source) {}

    bool FindFixedFileInfo(VS_FIXEDFILEINFO& info) {
        std::uint32_t dwResourceRva = 0;
        if (!ReadHeaders(dwResourceRva)) {
            return false;
        }
        std::uint32_t dwDataRva = 0, dwDataSize = 0;
        if (!FindVersionData(dwResourceRva, dwDataRva, dwDataSize)) {
            return false;
        }
        return ReadVersionBlock(dwDataRva, dwDataSize, info);
    }

  private:
    // DOS header, PE signature, COFF header, the optional header's resource directory entry
    // and the section table.
    bool ReadHeaders(std::uint32_t& dwResourceRva) {
        std::uint8_t dos[kDosHeaderSize];
        if (!m_source.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
            return false;
        }
        const std::uint64_t nPe = Le32(dos + kLfanewOffset);

        std::uint8_t coff[4 + kCoffHeaderSize];
        if (!m_source.Read(nPe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) {
            return false;
        }
        const std::uint16_t nSections = Le16(coff + 4 + 2);
        const std::uint16_t nOptionalSize = Le16(coff + 4 + 16);
        const std::uint64_t nOptional = nPe + sizeof coff;

        std::uint8_t magic[2];
        if (nOptionalSize < sizeof magic || !m_source.Read(nOptional, magic, sizeof magic)) {
            return false;
        }
        std::uint64_t nCountOffset = 0;  // of NumberOfRvaAndSizes, the directories follow it
        switch (Le16(magic)) {
            case kMagicPe32:
                nCountOffset = 92;
                break;
            case kMagicPe32Plus:
                nCountOffset = 108;
                break;
            default:
                return false;
        }
        const std::uint64_t nEntryOffset = nCountOffset + 4 + 8 * kResourceDirectoryIndex;
        if (nEntryOffset + 8 > nOptionalSize) {
            return false;
        }
        std::uint8_t count[4], entry[8];
        if (!m_source.Read(nOptional + nCountOffset, count, sizeof count) ||
            Le32(count) <= kResourceDirectoryIndex ||
            !m_source.Read(nOptional + nEntryOffset, entry, sizeof entry)) {
            return false;
        }
        dwResourceRva = Le32(entry);
        if (dwResourceRva == 0) {
            return false;  // no resources at all
        }

        // At most 65535 sections of 40 bytes: bounded, read in one piece.
        std::vector<std::uint8_t> table(nSections * kSectionHeaderSize);
        if (!m_source.Read(nOptional + nOptionalSize, table.data(), table.size())) {
            return false;
        }
        m_sections.reserve(nSections);
        for (std::size_t i = 0; i < nSections; ++i) {
            const std::uint8_t* p = table.data() + i * kSectionHeaderSize;
            m_sections.push_back({Le32(p + 12), Le32(p + 8), Le32(p + 16), Le32(p + 20)});
        }
        return true;
    }

    // Reads nLength bytes at a relative virtual address. They must lie inside one section's
    // raw data (and inside the file, which the source checks).
    bool ReadRva(std::uint64_t nRva, void* pOut, std::size_t nLength) const {
        for (const CSection& s : m_sections) {
            if (nRva < s.dwVirtualAddress) {
                continue;
            }
            const std::uint64_t nDelta = nRva - s.dwVirtualAddress;
            const std::uint64_t nMapped =
                s.dwVirtualSize != 0 ? s.dwVirtualSize : s.dwSizeOfRawData;
            if (nDelta >= nMapped) {
                continue;
            }
            const std::uint64_t nRaw = std::min<std::uint64_t>(nMapped, s.dwSizeOfRawData);
            if (nDelta > nRaw || nLength > nRaw - nDelta) {
                return false;
            }
            return m_source.Read(std::uint64_t{s.dwPointerToRawData} + nDelta, pOut, nLength);
        }
        return false;
    }

    // One resource directory at nOffset from the root: its entry count and the entries.
    bool ReadDirectory(std::uint32_t dwRoot, std::uint32_t nOffset,
                       std::vector<std::uint8_t>& entries) const {
        std::uint8_t dir[kResourceDirectorySize];
        if (!ReadRva(std::uint64_t{dwRoot} + nOffset, dir, sizeof dir)) {
            return false;
        }
        // Named and numbered entries, each at most 65535: at most 1 MiB of entries.
        const std::size_t nEntries = std::size_t{Le16(dir + 12)} + Le16(dir + 14);
        entries.resize(nEntries * kResourceEntrySize);
        return ReadRva(std::uint64_t{dwRoot} + nOffset + kResourceDirectorySize, entries.data(),
                       entries.size());
    }

    // Type RT_VERSION, its first name, that name's first language: a data entry.
    bool FindVersionData(std::uint32_t dwRoot, std::uint32_t& dwDataRva,
                         std::uint32_t& dwDataSize) const {
        std::vector<std::uint8_t> entries;
        if (!ReadDirectory(dwRoot, 0, entries)) {
            return false;
        }
        std::uint32_t dwNext = 0;
        bool bFound = false;
        for (std::size_t i = 0; i < entries.size(); i += kResourceEntrySize) {
            // A named entry has its top bit set, so it never equals a number.
            if (Le32(&entries[i]) == kRtVersion) {
                dwNext = Le32(&entries[i + 4]);
                bFound = true;
                break;
            }
        }
        // The type and the name level lead to subdirectories; the language level to data.
        for (int nLevel = 0; nLevel < 2; ++nLevel) {
            if (!bFound || (dwNext & kResourceSubdirectoryBit) == 0 ||
                !ReadDirectory(dwRoot, dwNext & ~kResourceSubdirectoryBit, entries) ||
                entries.empty()) {
                return false;
            }
            dwNext = Le32(&entries[4]);
        }
        if ((dwNext & kResourceSubdirectoryBit) != 0) {
            return false;
        }
        std::uint8_t data[16];
        if (!ReadRva(std::uint64_t{dwRoot} + dwNext, data, sizeof data)) {
            return false;
        }
        dwDataRva = Le32(data);
        dwDataSize = Le32(data + 4);
        return true;
    }

    // The head of VS_VERSIONINFO: its key, then the fixed information with its signature.
    bool ReadVersionBlock(std::uint32_t dwRva, std::uint32_t dwSize, VS_FIXEDFILEINFO& info) const {
        if (dwSize < kVersionHeadSize || dwSize > kMaxResourceSize) {
            return false;
        }
        std::uint8_t head[kVersionHeadSize];
        if (!ReadRva(dwRva, head, sizeof head)) {
            return false;
        }
        const std::uint16_t nLength = Le16(head);
        const std::uint16_t nValueLength = Le16(head + 2);
        if (nLength < kVersionHeadSize || nLength > dwSize ||
            nValueLength < sizeof(VS_FIXEDFILEINFO)) {
            return false;
        }
        for (std::size_t i = 0; i < sizeof kVersionKey; ++i) {
            if (Le16(head + kVersionKeyOffset + 2 * i) !=
                static_cast<unsigned char>(kVersionKey[i])) {
                return false;
            }
        }
        const std::uint8_t* p = head + kFixedInfoOffset;
        if (Le32(p) != kFixedFileInfoSignature) {
            return false;
        }
        std::uint32_t* const pFields[] = {
            &info.dwSignature,     &info.dwStrucVersion,     &info.dwFileVersionMS,
            &info.dwFileVersionLS, &info.dwProductVersionMS, &info.dwProductVersionLS,
            &info.dwFileFlagsMask, &info.dwFileFlags,        &info.dwFileOS,
            &info.dwFileType,      &info.dwFileSubtype,      &info.dwFileDateMS,
            &info.dwFileDateLS};
        for (std::uint32_t* pField : pFields) {
            *pField = Le32(p);
            p += 4;
        }
        return true;
    }

    const TSource& m_source;
    std::vector<CSection> m_sections;
};

std::string FormatVersion(std::uint32_t dwMS, std::uint32_t dwLS) {
    return std::to_string(dwMS >> 16) + '.' + std::to_string(dwMS & 0xFFFF) + '.' +
           std::to_string(dwLS >> 16) + '.' + std::to_string(dwLS & 0xFFFF);
}

}  // namespace

bool ReadPeVersionInfo(const std::string& strPath, VS_FIXEDFILEINFO& info) {
    // O_NONBLOCK: a FIFO must not hang the open; only regular files are read.
    CUniqueFd fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        return false;
    }
    const CFileSource source(fd.Get(), static_cast<std::uint64_t>(st.st_size));
    VS_FIXEDFILEINFO found;
    if (!CPeWalker<CFileSource>(source).FindFixedFileInfo(found)) {
        return false;
    }
    info = found;
    return true;
}

bool ParsePeVersionInfo(const std::uint8_t* pData, std::size_t nSize, VS_FIXEDFILEINFO& info) {
    if (pData == nullptr) {
        return false;
    }
    const CMemorySource source(pData, nSize);
    VS_FIXEDFILEINFO found;
    if (!CPeWalker<CMemorySource>(source).FindFixedFileInfo(found)) {
        return false;
    }
    info = found;
    return true;
}

std::string FormatFileVersion(const VS_FIXEDFILEINFO& info) {
    return FormatVersion(info.dwFileVersionMS, info.dwFileVersionLS);
}

std::string FormatProductVersion(const VS_FIXEDFILEINFO& info) {
    return FormatVersion(info.dwProductVersionMS, info.dwProductVersionLS);
}
