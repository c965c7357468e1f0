/*
 * Lists the regular files of a release folder, and writes output files so that each appears
 * complete or not at all. ListReleaseFiles checks and canonicalises the root. CWalker then
 * recurses depth first with lstat, follows a symbolic link only when its target resolves inside
 * the root, and skips excluded paths and this run's outputs; the result comes back sorted by
 * relative path. CanonicalOutputPath gives an output path in the canonical form the walker's skip
 * check uses. CAtomicFile writes to a hidden temporary beside the target and renames it over the
 * target on Commit.
 */
#include "ReleaseFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// Owns a file descriptor.
class CFd {
  public:
    explicit CFd(int hFd = -1) : m_hFd(hFd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const { return m_hFd; }
    bool IsOpen() const { return m_hFd >= 0; }
    // Closes now; false (errno set) when close reports an error, which for a written file can
    // mean lost data.
    bool Close() {
        if (m_hFd < 0) {
            return true;
        }
        const int nResult = close(m_hFd);
        // Marked closed even when close fails, so the destructor never closes the same number a
        // second time.
        m_hFd = -1;
        return nResult == 0;
    }

  private:
    int m_hFd;
};

// Deleter for CDirPtr, so the stream is closed on every return path of Walk.
struct CDirCloser {
    void operator()(DIR* pDir) const { closedir(pDir); }
};
using CDirPtr = std::unique_ptr<DIR, CDirCloser>;

std::string CannotRead(const std::string& strPath, int nErrno) {
    return "cannot read '" + strPath + "': " + ErrnoText(nErrno);
}

std::string CannotWrite(const std::string& strPath, int nErrno) {
    return "cannot write '" + strPath + "': " + ErrnoText(nErrno);
}

// realpath() into a std::string; false with errno set.
bool RealPath(const std::string& strPath, std::string& strReal) {
    // realpath with a null buffer allocates its result, which must be released with free.
    std::unique_ptr<char, decltype(&std::free)> p(realpath(strPath.c_str(), nullptr), &std::free);
    if (!p) {
        return false;
    }
    strReal = p.get();
    return true;
}

// The folder part and the name part of a path ("." for a bare name).
void SplitPath(const std::string& strPath, std::string& strDir, std::string& strName) {
    // "out/a.xml" gives "out" and "a.xml"; "/a.xml" gives "/" and "a.xml"; "out/" gives "out" and
    // an empty name.
    const std::size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos) {
        strDir = ".";
        strName = strPath;
    } else {
        strDir = nSlash == 0 ? "/" : strPath.substr(0, nSlash);
        strName = strPath.substr(nSlash + 1);
    }
}

// The process's umask, read without changing it (umask() itself can only set it).
mode_t CurrentUmask() {
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("Umask:", 0) == 0) {
            // The field is octal: "Umask:\t0027" gives 027, since strtoul skips the tab.
            return static_cast<mode_t>(std::strtoul(strLine.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    // When the status file or its Umask line is absent, 022 is assumed.
    return 022;
}

class CWalker {
  public:
    CWalker(const CWalkSettings& settings, std::string strRoot, std::string strRealRoot)
        : m_settings(settings),
          m_strRoot(std::move(strRoot)),
          m_strRealRoot(std::move(strRealRoot)) {}

    // Names are read in full and the stream closed before recursing, so only one directory stream
    // is open at a time, however deep the tree.
    bool Walk(const std::string& strRelDir, std::vector<CReleaseFile>& vecFiles,
              std::string& strError) {
        const std::string strDir = Display(strRelDir);
        CDirPtr pDir(opendir(strDir.c_str()));
        if (!pDir) {
            strError = CannotRead(strDir, errno);
            return false;
        }
        std::vector<std::string> vecNames;
        while (true) {
            // readdir returns null both at the end and on error; only the cleared errno tells the
            // two apart.
            errno = 0;
            const dirent* pEntry = readdir(pDir.get());
            if (!pEntry) {
                if (errno != 0) {
                    strError = CannotRead(strDir, errno);
                    return false;
                }
                break;
            }
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..") {
                vecNames.push_back(strName);
            }
        }
        pDir.reset();
        for (const std::string& strName : vecNames) {
            // Relative paths use '/' with no leading slash; the root itself is "".
            const std::string strRel = strRelDir.empty() ? strName : strRelDir + "/" + strName;
            if (!Visit(strRel, vecFiles, strError)) {
                return false;
            }
        }
        return true;
    }

  private:
    bool Visit(const std::string& strRel, std::vector<CReleaseFile>& vecFiles,
               std::string& strError) {
        // The exclusion test runs on the relative path before any stat, so an excluded folder is
        // neither read nor descended.
        if (m_settings.m_fnExcluded && m_settings.m_fnExcluded(strRel)) {
            return true;
        }
        const std::string strPath = Display(strRel);
        struct stat st {};
        // lstat does not follow links, so a link to a folder is never descended; only its target's
        // kind is noted below.
        if (lstat(strPath.c_str(), &st) != 0) {
            strError = CannotRead(strPath, errno);
            return false;
        }
        // For a non-link, the canonical path is the canonical root plus strRel, because every
        // folder on the way was reached as a real folder, not through a link.
        std::string strCanonical = (m_strRealRoot == "/" ? "" : m_strRealRoot) + "/" + strRel;
        if (S_ISDIR(st.st_mode)) {
            return Walk(strRel, vecFiles, strError);
        }
        if (S_ISLNK(st.st_mode)) {
            // A link is resolved fully and must end strictly inside the root; a dangling link
            // fails realpath and stops the whole walk.
            if (!RealPath(strPath, strCanonical)) {
                strError = CannotRead(strPath, errno);
                return false;
            }
            if (!IsInsideRoot(strCanonical)) {
                strError = "'" + strPath + "' is a symbolic link to '" + strCanonical +
                           "', outside the release folder";
                return false;
            }
            // st now describes the target, so the checks below judge the target, not the link.
            if (stat(strCanonical.c_str(), &st) != 0) {
                strError = CannotRead(strPath, errno);
                return false;
            }
        }
        if (!S_ISREG(st.st_mode)) {
            Note(strPath, S_ISDIR(st.st_mode) ? "a link to a folder" : "not a regular file");
            return true;
        }
        // Skip paths are compared as exact strings with the canonical path, so they must
        // themselves be canonical to match.
        if (std::find(m_settings.m_vecSkipPaths.begin(), m_settings.m_vecSkipPaths.end(),
                      strCanonical) != m_settings.m_vecSkipPaths.end()) {
            Note(strPath, "an output of this run");
            return true;
        }
        // The entry keeps the path as reached through the root, not the link's target.
        vecFiles.push_back({strRel, strPath});
        return true;
    }

    bool IsInsideRoot(const std::string& strCanonical) const {
        // With root "/r" the prefix is "/r/": "/r/x" is inside, while "/r2/x" and "/r" itself are
        // not.
        const std::string strPrefix = m_strRealRoot == "/" ? "/" : m_strRealRoot + "/";
        return strCanonical.size() > strPrefix.size() && strCanonical.rfind(strPrefix, 0) == 0;
    }

    std::string Display(const std::string& strRel) const {
        if (strRel.empty()) {
            return m_strRoot;
        }
        // Avoids a doubled slash when the root is "/".
        return m_strRoot == "/" ? "/" + strRel : m_strRoot + "/" + strRel;
    }

    void Note(const std::string& strPath, const char* pszWhat) const {
        if (m_settings.m_pLog) {
            *m_settings.m_pLog << "skipped '" << strPath << "': " << pszWhat << "\n";
        }
    }

    const CWalkSettings& m_settings;
    const std::string m_strRoot;      // as given, without trailing "/"
    const std::string m_strRealRoot;  // its canonical path
};

}  // namespace

std::string ErrnoText(int nErrno) {
    char sz[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return strerror_r(nErrno, sz, sizeof sz);
}

bool ListReleaseFiles(const std::string& strRoot, const CWalkSettings& settings,
                      std::vector<CReleaseFile>& vecFiles, std::string& strError) {
    vecFiles.clear();
    std::string strTrimmed = strRoot;
    // Trailing slashes are trimmed but a lone "/" is kept, so "dist//" becomes "dist".
    while (strTrimmed.size() > 1 && strTrimmed.back() == '/') {
        strTrimmed.pop_back();
    }
    struct stat st {};
    if (stat(strTrimmed.c_str(), &st) != 0) {
        strError = CannotRead(strTrimmed, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A root that is not a folder is reported with ENOTDIR's text.
        strError = CannotRead(strTrimmed, ENOTDIR);
        return false;
    }
    std::string strRealRoot;
    if (!RealPath(strTrimmed, strRealRoot)) {
        strError = CannotRead(strTrimmed, errno);
        return false;
    }
    CWalker walker(settings, strTrimmed, strRealRoot);
    if (!walker.Walk("", vecFiles, strError)) {
        // The partial list is dropped, so the caller sees files only on success.
        vecFiles.clear();
        return false;
    }
    // readdir order is unspecified; a byte-wise sort by relative path gives the same order on
    // every run.
    std::sort(vecFiles.begin(), vecFiles.end(), [](const CReleaseFile& a, const CReleaseFile& b) {
        return a.m_strRelPath < b.m_strRelPath;
    });
    return true;
}

// Only the folder is resolved, since the file may not exist yet; the name is appended as given, so
// a name that is itself a link is not followed.
bool CanonicalOutputPath(const std::string& strPath, std::string& strCanonical,
                         std::string& strError) {
    std::string strDir;
    std::string strName;
    SplitPath(strPath, strDir, strName);
    // Names that denote a folder ("", "." and "..") are refused with EISDIR.
    if (strName.empty() || strName == "." || strName == "..") {
        strError = CannotWrite(strPath, EISDIR);
        return false;
    }
    std::string strRealDir;
    if (!RealPath(strDir, strRealDir)) {
        strError = CannotWrite(strPath, errno);
        return false;
    }
    strCanonical = strRealDir == "/" ? "/" + strName : strRealDir + "/" + strName;
    return true;
}

// "." inside /srv/rel gives "rel"; "/" and any path realpath cannot resolve give an empty string.
std::string RealFolderName(const std::string& strPath) {
    std::string strReal;
    if (!RealPath(strPath, strReal)) {
        return std::string();
    }
    return strReal.substr(strReal.rfind('/') + 1);
}

bool ProbeReadableFile(const std::string& strPath, std::uint64_t& nSize, std::string& strError) {
    CFd fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        strError = CannotRead(strPath, errno);
        return false;
    }
    struct stat st {};
    // Type and size come from fstat on the open descriptor, so they describe the very file that
    // open showed to be readable; a non-regular file is refused with EINVAL.
    if (fstat(fd.Get(), &st) != 0) {
        strError = CannotRead(strPath, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        strError = CannotRead(strPath, EINVAL);
        return false;
    }
    nSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// ---- CAtomicFile ----

CAtomicFile::CAtomicFile(std::string strPath) : m_strPath(std::move(strPath)) {}

// Removes a temporary left by a Write that no successful Commit followed.
CAtomicFile::~CAtomicFile() {
    if (!m_strTempPath.empty()) {
        unlink(m_strTempPath.c_str());
    }
}

bool CAtomicFile::Write(std::string_view content, std::string& strError) {
    std::string strDir;
    std::string strName;
    SplitPath(m_strPath, strDir, strName);
    // The temporary sits in the target's folder, so rename stays on one file system; "out/a.xml"
    // uses "out/.a.xml.XXXXXX".
    std::string strTemplate = (strDir == "/" ? "" : strDir) + "/." + strName + ".XXXXXX";
    CFd fd(mkostemp(strTemplate.data(), O_CLOEXEC));
    if (!fd.IsOpen()) {
        strError = CannotWrite(m_strPath, errno);
        return false;
    }
    // Recorded as soon as the file exists, so the destructor removes it if a later step fails.
    m_strTempPath = strTemplate;

    struct stat st {};
    // mkostemp creates the file with mode 0600. An existing target's mode is kept; a new file gets
    // 0666 minus the umask, e.g. 0644 under 022.
    const mode_t nMode =
        stat(m_strPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (fchmod(fd.Get(), nMode) != 0) {
        strError = CannotWrite(m_strPath, errno);
        return false;
    }
    std::size_t nDone = 0;
    while (nDone < content.size()) {
        // write may take fewer bytes than asked; the loop resumes at nDone and retries on EINTR.
        const ssize_t n = write(fd.Get(), content.data() + nDone, content.size() - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            strError = CannotWrite(m_strPath, errno);
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    // The data is forced to disk and close is checked before Commit can rename, so the rename
    // never exposes contents that were not stored.
    if (fsync(fd.Get()) != 0 || !fd.Close()) {
        strError = CannotWrite(m_strPath, errno);
        return false;
    }
    return true;
}

bool CAtomicFile::Commit(std::string& strError) {
    if (m_strTempPath.empty()) {
        strError = CannotWrite(m_strPath, EBADF);
        return false;
    }
    // rename replaces an existing target in one step: readers see either the old file or the new
    // one.
    if (rename(m_strTempPath.c_str(), m_strPath.c_str()) != 0) {
        strError = CannotWrite(m_strPath, errno);
        return false;
    }
    // Cleared so the destructor does not unlink a path that now holds the committed file.
    m_strTempPath.clear();
    // The rename itself reaches the disk with the folder; a failure here leaves a complete file.
    std::string strDir;
    std::string strName;
    SplitPath(m_strPath, strDir, strName);
    CFd dir(open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) {
        // The folder fsync's result is not checked; Commit reports success once rename has
        // succeeded.
        fsync(dir.Get());
    }
    return true;
}
