// Helpers of the manifest tests: loading a document text into a collection and taking its
// entries out, and setting a file's modification time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "manifest/UpdateFiles.h"
#include "support/TempDir.h"

// Takes every entry out of the collection, in order.
inline std::vector<std::unique_ptr<CUpdateFile>> TakeAll(CUpdateFiles& files) {
    std::vector<std::unique_ptr<CUpdateFile>> entries;
    while (CUpdateFile* pFile = files.PopFirst()) {
        entries.emplace_back(pFile);
    }
    return entries;
}

// Writes the document into the directory and loads it.
inline bool LoadText(CUpdateFiles& files, const CTempDir& dir, const std::string& strDocument) {
    return files.Load(dir.Write("manifest.xml", strDocument));
}

// A File element with the given children, e.g. FileElement("<FileName>a</FileName>").
inline std::string FileElement(const std::string& strChildren) {
    return "<File>" + strChildren + "</File>";
}

inline std::string Manifest(const std::string& strFiles) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlRoot><Product>" + strFiles +
           "</Product></xmlRoot>\n";
}

// Sets the file's modification time to the given second of Unix time.
inline bool SetModifiedTime(const std::string& strPath, std::time_t nSeconds) {
    const struct timespec times[2] = {{nSeconds, 0}, {nSeconds, 0}};
    return utimensat(AT_FDCWD, strPath.c_str(), times, 0) == 0;
}

// The same second as a FILETIME count (100-ns ticks since 1601-01-01).
inline std::uint64_t TicksOfUnixSeconds(std::time_t nSeconds) {
    return (static_cast<std::uint64_t>(nSeconds) + 11644473600ull) * 10000000ull;
}

inline FILETIME FileTimeOf(std::uint64_t nTicks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<std::uint32_t>(nTicks);
    ft.dwHighDateTime = static_cast<std::uint32_t>(nTicks >> 32);
    return ft;
}
