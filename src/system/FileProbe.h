// CReadOnlyFile: one regular file opened for reading, closed by the destructor, with its length
// and modification time as they were when it opened. The manifest's local comparison opens each
// local file once through it and reads it once (Md5OfOpenFile); the manifest reader hands its
// descriptor to the XML parser.
//
// Any thread; an object belongs to one caller at a time. Not copyable; movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/WinTypes.h"

class CReadOnlyFile {
  public:
    CReadOnlyFile() = default;
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;
    CReadOnlyFile(CReadOnlyFile&& other) noexcept;
    CReadOnlyFile& operator=(CReadOnlyFile&& other) noexcept;

    // Opens the path for reading. Only a regular file opens (after following symbolic links):
    // a directory, a FIFO or a device gives false, and opening never blocks. On false errno says
    // why (EISDIR, or EACCES for another kind of file). Closes a file opened before.
    bool Open(const std::string& strPath);
    bool IsOpen() const { return m_hFile >= 0; }
    void Close();

    // The length in bytes when the file opened; 0 when none is open.
    std::uint64_t Length() const { return m_nLength; }
    // The modification time when the file opened, as GetLastWriteTime gives it (100-ns ticks
    // since 1601-01-01 UTC); a failure result when none is open or the time does not fit.
    HRESULT LastWriteTime(FILETIME& ft) const;
    // Reads up to nSize bytes at the offset without moving the file position; returns the count
    // read (0 at the end of the file or on failure).
    std::size_t ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const;
    // The descriptor, for handing to a library that reads it (it stays owned by this object).
    int Descriptor() const { return m_hFile; }

  private:
    int m_hFile = -1;  // owned
    std::uint64_t m_nLength = 0;
    std::int64_t m_nModifiedSeconds = 0;  // Unix time
    std::int64_t m_nModifiedNanoseconds = 0;
};

// The MD5 text (32 lower-case hexadecimal characters, as Md5OfFile) of the open file's content,
// read once from the current position (the start, after Open) to the end through a buffer of at
// most 256 KiB; kMd5Unreadable on a read error or when no file is open. strHead receives the
// first bytes read (up to 64), so that the caller can tell the file's kind without another read.
std::string Md5OfOpenFile(const CReadOnlyFile& file, std::string& strHead);
