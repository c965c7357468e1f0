// The publishing tool's view of the file system: the files of a release folder, and output files
// that appear whole or not at all. This is the one part of the tool that calls the operating
// system; errno becomes a message here ("cannot read 'x': Permission denied").
//
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The text of an errno value (the thread-safe strerror_r).
std::string ErrnoText(int nErrno);

// One file of a release folder.
struct CReleaseFile {
    std::string m_strRelPath;  // relative to the folder, "/" between parts
    std::string m_strPath;     // where to read it: the folder as given, "/", m_strRelPath
};

struct CWalkSettings {
    // Canonical paths that are never listed (the tool's own outputs).
    std::vector<std::string> m_vecSkipPaths;
    // Whether a relative path (a file, or a folder with all it holds) is left out; may be empty.
    std::function<bool(const std::string&)> m_fnExcluded;
    // Receives one line per entry that is skipped for what it is (special files, links to
    // folders, the outputs); may be null.
    std::ostream* m_pLog = nullptr;
};

// Lists every regular file below strRoot, sorted by relative path in byte order. A symbolic link
// counts as the regular file it leads to when that lies inside the folder; a link that leads out
// of the folder, or nowhere, is an error; links to folders and special files are skipped. False,
// with the reason naming the path in strError, when the folder or a sub-folder cannot be read.
bool ListReleaseFiles(const std::string& strRoot, const CWalkSettings& settings,
                      std::vector<CReleaseFile>& vecFiles, std::string& strError);

// The canonical path a file of this name has or would have: the real path of its folder and its
// name. False, with "cannot write 'x': reason" in strError, when the folder cannot be resolved.
bool CanonicalOutputPath(const std::string& strPath, std::string& strCanonical,
                         std::string& strError);

// The last part of the folder's real path ("game" for "./release/../game/."); empty when the
// folder cannot be resolved or is the root.
std::string RealFolderName(const std::string& strPath);

// Whether the file can be opened for reading; gives its size. False with "cannot read 'x':
// reason" in strError otherwise.
bool ProbeReadableFile(const std::string& strPath, std::uint64_t& nSize, std::string& strError);

// Writes one output file whole or not at all: the content goes to a temporary file in the
// target's folder, is flushed to disk, and only Commit renames it onto the target. The target
// keeps its mode when it exists; a new one gets 0666 less the umask. Until Commit the target is
// untouched; the destructor removes a temporary file that was not committed.
class CAtomicFile {
  public:
    explicit CAtomicFile(std::string strPath);
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary file and writes the content to disk. False with "cannot write 'x':
    // reason" in strError.
    bool Write(std::string_view content, std::string& strError);
    // Renames the written temporary file onto the target and flushes the folder.
    bool Commit(std::string& strError);

  private:
    std::string m_strPath;
    std::string m_strTempPath;  // empty while no temporary file exists
};
