/*
 * Builds the update manifest, and the optional server list, from a release folder in one pass per
 * Publish call. A fresh CPublisher first validates the options and records every marking and
 * exclude pattern in m_vecUses, in the fixed order run, register, windows-dir, system-dir,
 * exclude. The folder walk's exclude callback and DescribeFile then index that vector by position
 * and flag each pattern that matches. Any failing step stores its code and message in m_result
 * through Fail, and Run returns at once. Both outputs are written in full before either is
 * committed, and patterns that never matched are reported as warnings.
 */
#include "Publish.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>

#include "ReleaseFolder.h"
#include "manifest/ManifestText.h"
#include "system/Files.h"
#include "system/Md5.h"
#include "system/PeVersion.h"

namespace {

// A pattern of one marking option, and whether it has matched anything yet.
struct CPatternUse {
    const char* pszOption;
    // Points into the vectors of the CPublishOptions that the publisher holds by reference; the
    // pattern text itself is not copied.
    const std::string* pPattern;
    // Set by the first match and never cleared; Run warns about each entry that is still false
    // after all files are described.
    bool bUsed = false;
};

class CPublisher {
  public:
    CPublisher(const CPublishOptions& options, std::ostream& log)
        : m_options(options), m_log(log) {}

    CPublishResult Run();

  private:
    // Must run before DescribeFile and the exclude callback, because it fills m_vecUses, whose
    // layout both of them index by position.
    bool CheckOptions();
    bool DescribeFile(const CReleaseFile& release, CUpdateFile& file);
    // Returns false so that a check can end with 'return Fail(...)'; the stored code and message
    // become the result that Run returns.
    bool Fail(int nCode, std::string strMessage) {
        m_result.m_nCode = nCode;
        m_result.m_strMessage = std::move(strMessage);
        return false;
    }

    const CPublishOptions& m_options;
    std::ostream& m_log;
    CPublishResult m_result;
    CXmlGb2312Encoder m_encoder;  // checks that every name can go into the manifest
    std::vector<CPatternUse> m_vecUses;
};

// The current time as 100-ns ticks since 1601-01-01 UTC.
std::uint64_t NowAsFileTime() {
    // The offset between the FILETIME epoch and the Unix epoch, counted in 100-ns ticks, the same
    // unit the duration below is cast to. The sum therefore compares directly with a file's
    // last-write time.
    constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
    const auto ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
            std::chrono::system_clock::now().time_since_epoch());
    return kTicksFrom1601To1970 + static_cast<std::uint64_t>(ticks.count());
}

// The errno inside a failure result made from one, or EIO when it holds none.
int ErrnoOfResult(HRESULT hr) {
    const auto nBits = static_cast<std::uint32_t>(hr);
    // A value whose upper half is 0x8007 carries the code in its lower half: 0x80070002 gives 2,
    // while 0x80004005 has another upper half and gives EIO.
    return (nBits & 0xFFFF0000u) == 0x80070000u ? static_cast<int>(nBits & 0xFFFFu) : EIO;
}

// Whether the updater's reader keeps a FileName or LocalPath text as it is: it trims ASCII white
// space from values and leaves out entries whose names hold control characters or a part that
// starts like a drive ("C:").
bool CheckNameForReader(const std::string& strName, std::string& strError) {
    // Trimming changes the name only when it starts or ends with white space, as in ' a.dll'. A
    // name that comes back unchanged keeps its exact bytes when the reader trims it.
    if (TrimAsciiSpace(strName) != strName) {
        strError = "begins or ends with white space, which the updater drops";
        return false;
    }
    std::size_t nPos = 0;
    while (nPos < strName.size()) {
        char32_t c = 0;
        if (!DecodeUtf8(strName, nPos, c)) {
            strError = "is not valid UTF-8";
            return false;
        }
        // Refuses C0 controls, DEL and the C1 range U+0080 to U+009F. The test runs on decoded
        // code points, so the bytes of multi-byte characters are not mistaken for controls.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            strError = "holds a control character, which the updater refuses";
            return false;
        }
    }
    if (!IsSafeManifestPath(strName)) {
        strError = "has a part that starts like a drive (\"C:\"), which the updater refuses";
        return false;
    }
    return true;
}

bool CPublisher::CheckOptions() {
    const CPublishOptions& o = m_options;
    if (o.m_strReleaseDir.empty()) {
        return Fail(PUBLISH_USAGE, "no release folder given");
    }
    if (o.m_strManifestPath.empty()) {
        return Fail(PUBLISH_USAGE, "no manifest file given (--output)");
    }
    std::string strError;
    if (!CheckBaseUrl(o.m_strBaseURL, strError)) {
        return Fail(PUBLISH_USAGE, strError);
    }
    const auto addUses = [&](const char* pszOption, const std::vector<std::string>& vec) {
        for (const std::string& strPattern : vec) {
            m_vecUses.push_back({pszOption, &strPattern});
        }
    };
    for (const CRunRule& rule : o.m_vecRun) {
        m_vecUses.push_back({"--run", &rule.m_strPattern});
    }
    addUses("--register", o.m_vecRegister);
    addUses("--windows-dir", o.m_vecWindowsDir);
    addUses("--system-dir", o.m_vecSystemDir);
    addUses("--exclude", o.m_vecExclude);
    for (const CPatternUse& use : m_vecUses) {
        if (!CheckPattern(*use.pPattern, strError)) {
            return Fail(PUBLISH_USAGE, std::string(use.pszOption) + ": " + strError);
        }
    }
    if (o.m_strServerListPath.empty() != o.m_vecServers.empty()) {
        return Fail(PUBLISH_USAGE, o.m_vecServers.empty()
                                       ? "--server-list needs at least one --server NAME=URL"
                                       : "--server needs --server-list FILE");
    }
    std::string strScratch;
    if (!m_encoder.Append(o.m_strProductName, strScratch, strError)) {
        return Fail(PUBLISH_USAGE, "product name '" + o.m_strProductName + "' " + strError);
    }
    return true;
}

// Fills the manifest entry of one release file from the disk and the marking options.
bool CPublisher::DescribeFile(const CReleaseFile& release, CUpdateFile& file) {
    const std::string& strRel = release.m_strRelPath;
    const std::string& strPath = release.m_strPath;
    std::string strError;
    // The updater splits LocalPath and FileName at "\" as well as "/".
    if (strRel.find('\\') != std::string::npos) {
        // This is checked before the split below, because a '\' inside a file name would otherwise
        // silently become an extra folder level for the updater.
        return Fail(PUBLISH_FAILED, "'" + strPath +
                                        "' has '\\' in its name, which the updater takes as a "
                                        "folder separator");
    }
    std::string strScratch;
    // The path is appended to a scratch string only to learn whether it can be encoded in the
    // GB2312 manifest; the encoded text is dropped.
    if (!m_encoder.Append(strRel, strScratch, strError)) {
        return Fail(PUBLISH_FAILED, "'" + strPath + "' " + strError);
    }
    // 'bin/sub/a.dll' gives the FileName 'a.dll' and, after the slash swap, the LocalPath
    // 'bin\sub'. A file at the top of the folder gets an empty LocalPath.
    const std::size_t nSlash = strRel.rfind('/');
    file.m_strFileName = nSlash == std::string::npos ? strRel : strRel.substr(nSlash + 1);
    file.m_strLocalPath = nSlash == std::string::npos ? "" : strRel.substr(0, nSlash);
    for (char& c : file.m_strLocalPath) {
        if (c == '/') {
            c = '\\';
        }
    }
    // Both parts are checked separately, because the reader trims and filters each value on its
    // own.
    if (!CheckNameForReader(file.m_strFileName, strError) ||
        !CheckNameForReader(file.m_strLocalPath, strError)) {
        return Fail(PUBLISH_FAILED, "'" + strPath + "' " + strError);
    }

    std::uint64_t nSize = 0;
    if (!ProbeReadableFile(strPath, nSize, strError)) {
        return Fail(PUBLISH_FAILED, strError);
    }
    // The size must fit in 32 bits: 4294967295 bytes is accepted, but one byte more fails the
    // whole run.
    if (nSize > std::numeric_limits<std::uint32_t>::max()) {
        return Fail(PUBLISH_FAILED, "'" + strPath +
                                        "' is larger than the 4294967295 bytes a manifest can "
                                        "describe");
    }
    const std::string strMd5 = Md5OfFile(strPath);
    // Md5OfFile signals a read failure by returning the kMd5Unreadable value rather than an error,
    // so the failure is reported as EIO.
    if (strMd5 == kMd5Unreadable) {
        return Fail(PUBLISH_FAILED, "cannot read '" + strPath + "': " + ErrnoText(EIO));
    }
    FILETIME ft;
    const HRESULT hr = GetLastWriteTime(strPath, ft);
    // A negative result is a failure; ErrnoOfResult recovers an errno for the message when the
    // result was made from one.
    if (hr < 0) {
        return Fail(PUBLISH_FAILED,
                    "cannot read '" + strPath + "': " + ErrnoText(ErrnoOfResult(hr)));
    }

    // The manifest carries the digest in upper case.
    file.m_strFileMD5 = ToUpperAscii(strMd5);
    VS_FIXEDFILEINFO info;
    // Files without readable PE version info keep empty version fields, and an empty file version
    // enables the time check below.
    if (ReadPeVersionInfo(strPath, info)) {
        file.m_strFileVersion = FormatFileVersion(info);
        file.m_strProductVersion = FormatProductVersion(info);
    }
    // Without a version the updater compares times: a local copy older than this one is fetched
    // again, which for a time in the future means on every start until then.
    if (file.m_strFileVersion.empty() && FileTimeToU64(ft) > NowAsFileTime()) {
        m_log << kPublishToolName << ": warning: '" << strPath
              << "' was modified in the future; the updater will download it on every start "
                 "until then\n";
    }
    file.m_nLength = nSize;
    file.m_ftFileDate = ft;
    file.m_strURL = MakeFileUrl(m_options.m_strBaseURL, strRel);

    // Marks, in the order of m_vecUses: --run, --register, --windows-dir, --system-dir.
    bool bWindows = false;
    bool bSystem = false;
    std::size_t nUse = 0;
    // nUse walks m_vecUses in the same order that CheckOptions filled it, so each pattern here
    // lines up with its own entry. Reordering these loops, or the pushes in CheckOptions, would
    // flag the wrong patterns.
    for (const CRunRule& rule : m_options.m_vecRun) {
        CPatternUse& use = m_vecUses[nUse++];
        if (MatchPattern(rule.m_strPattern, strRel)) {
            use.bUsed = true;
            if (!file.m_bExecute) {
                file.m_bExecute = true;
                file.m_strExecutePar = rule.m_strParams;
            }
        }
    }
    const auto mark = [&](const std::vector<std::string>& vec, bool& bMarked) {
        for (const std::string& strPattern : vec) {
            CPatternUse& use = m_vecUses[nUse++];
            if (MatchPattern(strPattern, strRel)) {
                use.bUsed = true;
                bMarked = true;
            }
        }
    };
    mark(m_options.m_vecRegister, file.m_bRegister);
    mark(m_options.m_vecWindowsDir, bWindows);
    mark(m_options.m_vecSystemDir, bSystem);
    // Returned as PUBLISH_USAGE because the clash comes from the options rather than the files; it
    // stops the whole run at this file.
    if (bWindows && bSystem) {
        return Fail(PUBLISH_USAGE, "'" + strRel + "' matches both --windows-dir and --system-dir");
    }
    // A file that matches neither option installs into CURRENTDIR.
    file.m_strInstallDir = bWindows ? "WINDOWSDIR" : bSystem ? "SYSTEMDIR" : "CURRENTDIR";

    // The progress line lists only what differs from the defaults, for example 'a.txt: 10 bytes,
    // MD5 <digest>, into WINDOWSDIR'.
    if (m_options.m_bVerbose) {
        m_log << strRel << ": " << nSize << " bytes, MD5 " << file.m_strFileMD5;
        if (!file.m_strFileVersion.empty()) {
            m_log << ", version " << file.m_strFileVersion;
        }
        if (file.m_strInstallDir != "CURRENTDIR") {
            m_log << ", into " << file.m_strInstallDir;
        }
        if (file.m_bRegister) {
            m_log << ", registered";
        }
        if (file.m_bExecute) {
            m_log << ", run with '" << file.m_strExecutePar << "'";
        }
        m_log << "\n";
    }
    return true;
}

CPublishResult CPublisher::Run() {
    if (!CheckOptions()) {
        return m_result;
    }
    std::string strError;
    std::string strServerList;
    // The server list is built before the folder walk, so a bad server entry fails before any file
    // is read. Its text waits in strServerList until the outputs are written.
    if (!m_options.m_vecServers.empty() &&
        !BuildServerList(m_options.m_vecServers, strServerList, strError)) {
        Fail(PUBLISH_USAGE, strError);
        return m_result;
    }

    // Resolve the outputs first: a missing output folder fails before the long work, and outputs
    // inside the release folder must not describe themselves.
    CWalkSettings settings;
    for (const std::string* pPath :
         {&m_options.m_strManifestPath, &m_options.m_strServerListPath}) {
        if (pPath->empty()) {
            continue;
        }
        // Each given output is resolved to a canonical path. The walk skips those paths, and the
        // comparison below catches two spellings of the same file.
        std::string strCanonical;
        if (!CanonicalOutputPath(*pPath, strCanonical, strError)) {
            Fail(PUBLISH_FAILED, strError);
            return m_result;
        }
        settings.m_vecSkipPaths.push_back(strCanonical);
    }
    // The two are compared only when both outputs were given, because an empty server-list path
    // adds nothing to m_vecSkipPaths.
    if (settings.m_vecSkipPaths.size() == 2 &&
        settings.m_vecSkipPaths[0] == settings.m_vecSkipPaths[1]) {
        Fail(PUBLISH_USAGE, "the manifest and the server list are the same file '" +
                                m_options.m_strManifestPath + "'");
        return m_result;
    }
    // Exclude patterns are the last entries of m_vecUses. With 2 run, 1 register and 3 exclude
    // patterns, the vector holds 6 entries and the excludes start at index 3.
    const std::size_t nFirstExclude = m_vecUses.size() - m_options.m_vecExclude.size();
    settings.m_fnExcluded = [&](const std::string& strRel) {
        bool bExcluded = false;
        // Every exclude pattern is tried, not just those up to the first match, so each one that
        // matches is marked as used and none is wrongly warned about.
        for (std::size_t i = nFirstExclude; i < m_vecUses.size(); ++i) {
            if (MatchPattern(*m_vecUses[i].pPattern, strRel)) {
                m_vecUses[i].bUsed = true;
                bExcluded = true;
            }
        }
        return bExcluded;
    };
    settings.m_pLog = m_options.m_bVerbose ? &m_log : nullptr;

    std::vector<CReleaseFile> vecRelease;
    if (!ListReleaseFiles(m_options.m_strReleaseDir, settings, vecRelease, strError)) {
        Fail(PUBLISH_FAILED, strError);
        return m_result;
    }
    // m_nFiles is 32-bit, so a list longer than its maximum is refused before any file is
    // described.
    if (vecRelease.size() > std::numeric_limits<std::uint32_t>::max()) {
        Fail(PUBLISH_FAILED, "too many files for one manifest");
        return m_result;
    }

    std::vector<CUpdateFile> vecEntries;
    vecEntries.reserve(vecRelease.size());
    for (const CReleaseFile& release : vecRelease) {
        CUpdateFile file(release.m_strPath);
        // The first file that cannot be described ends the run with nothing written; DescribeFile
        // has already set m_result.
        if (!DescribeFile(release, file)) {
            return m_result;
        }
        // Sizes are summed in 64 bits, because many files of up to 4294967295 bytes each can
        // together exceed 32 bits.
        m_result.m_nBytes += file.m_nLength;
        vecEntries.push_back(std::move(file));
    }
    m_result.m_nFiles = static_cast<std::uint32_t>(vecEntries.size());
    // Warnings come only after every file has been described, because a pattern counts as used if
    // any listed file or excluded path matched it.
    for (const CPatternUse& use : m_vecUses) {
        if (!use.bUsed) {
            m_log << kPublishToolName << ": warning: " << use.pszOption << " pattern '"
                  << *use.pPattern << "' matches no file\n";
        }
    }

    std::string strProduct = m_options.m_strProductName;
    if (strProduct.empty()) {
        // Without -p, the product name is the release folder's name as RealFolderName resolves it.
        strProduct = RealFolderName(m_options.m_strReleaseDir);
    }
    std::string strManifest;
    if (!BuildManifestDocument(strProduct, GetLocalTime(), vecEntries, strManifest, strError)) {
        Fail(PUBLISH_FAILED, strError);
        return m_result;
    }

    // Both outputs are complete on disk before either replaces its target.
    CAtomicFile manifest(m_options.m_strManifestPath);
    std::optional<CAtomicFile> serverList;
    if (!manifest.Write(strManifest, strError)) {
        Fail(PUBLISH_FAILED, strError);
        return m_result;
    }
    if (!m_options.m_strServerListPath.empty()) {
        serverList.emplace(m_options.m_strServerListPath);
        if (!serverList->Write(strServerList, strError)) {
            Fail(PUBLISH_FAILED, strError);
            return m_result;
        }
    }
    // The manifest is committed first, and the server list only if that commit succeeded; a failed
    // Write earlier leaves both targets as they were.
    if (!manifest.Commit(strError) || (serverList && !serverList->Commit(strError))) {
        Fail(PUBLISH_FAILED, strError);
        return m_result;
    }
    // On success m_result still holds PUBLISH_OK, with the file count and byte total filled in
    // above.
    return m_result;
}

}  // namespace

// Each call gets its own CPublisher, so no pattern marks or results carry over from one call to
// the next.
CPublishResult Publish(const CPublishOptions& options, std::ostream& log) {
    CPublisher publisher(options, log);
    return publisher.Run();
}
