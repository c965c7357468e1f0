// CReadOnlyFile: one regular file opened for reading, closed by the destructor. The manifest's
// local comparison uses it to test that a file can be read and to learn its length without
// reading it, and the manifest reader hands its descriptor to the XML parser.
//
// Any thread; an object belongs to one caller at a time. Not copyable; movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

    // The length of the open file in bytes, as the file system reports it now; 0 when closed.
    std::uint64_t Length() const;
    // Reads up to nSize bytes at the offset without moving the file position; returns the count
    // read (0 at the end of the file or on failure).
    std::size_t ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const;
    // The descriptor, for handing to a library that reads it (it stays owned by this object).
    int Descriptor() const { return m_hFile; }

  private:
    int m_hFile = -1;  // owned
};
