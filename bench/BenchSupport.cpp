/*
 * Implements the benchmark helpers: time and size conversions, a strict "--name value" parser,
 * child runs through posix_spawnp, scratch folders, pseudo-random files hashed as they are
 * written, and manifests. RunChild builds the child's file actions, environment and argv, spawns
 * it, and drains the stdout pipe to its end. Only then does it reap the child with wait4, so a
 * child writing much output never stalls on a full pipe, and the resource figures are the child's.
 * Descriptors are held by CBenchFd, so every early return closes them.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "PublishFormat.h"
#include "system/Files.h"
#include "system/Md5.h"

// The process environment, copied by ChildEnvironment as the base of the child's.
extern char** environ;

double Seconds(CBenchClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The microsecond sum can exceed 1e6; dividing it separately still gives the right total.
double CpuSeconds(const struct rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Taken by value so sorting leaves the caller's vector alone; {3,1,2,4} sorts to 1,2,3,4 and gives
// (2+3)/2 = 2.5, and an empty vector gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MiB(std::uint64_t nBytes) {
    // 1 << 20 is 1048576, so MiB(3145728) is 3.
    return static_cast<double>(nBytes) / (1 << 20);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Only A to Z are folded. The size check comes first because this form of std::equal assumes b
    // is at least as long as a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// ---- CBenchArgs ----

bool CBenchArgs::Parse(int argc, char** argv, const std::vector<std::string>& vecKnown) {
    // argv[0] is skipped; each known option consumes the next argument as its value, even one that
    // itself starts with "--".
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        const bool bKnown =
            strArg.starts_with("--") &&
            std::find(vecKnown.begin(), vecKnown.end(), strArg.substr(2)) != vecKnown.end();
        // i + 1 == argc means the option is last, with no value after it.
        if (!bKnown || i + 1 == argc) {
            std::fprintf(stderr, "%s: unknown option or missing value: %s\n", argv[0],
                         strArg.c_str());
            std::fprintf(stderr, "options:");
            for (const std::string& strName : vecKnown) {
                std::fprintf(stderr, " --%s VALUE", strName.c_str());
            }
            std::fprintf(stderr, "\n");
            return false;
        }
        // A repeated option keeps its last value.
        m_mapValues[strArg.substr(2)] = argv[++i];
    }
    return true;
}

std::string CBenchArgs::GetString(const std::string& strName, const std::string& strDefault) const {
    const auto it = m_mapValues.find(strName);
    return it == m_mapValues.end() ? strDefault : it->second;
}

std::uint64_t CBenchArgs::GetSize(const std::string& strName, std::uint64_t nDefault) const {
    const auto it = m_mapValues.find(strName);
    // Parsed on every call, so a malformed value yields whatever ParseSize makes of it rather than
    // the default.
    return it == m_mapValues.end() ? nDefault : ParseSize(it->second);
}

std::uint64_t ParseSize(const std::string& strValue) {
    char* pEnd = nullptr;
    // strtoull stops at the first non-digit: "64M" gives 64 << 20 = 67108864, "abc" or "" gives 0.
    // Only the first character after the digits counts, so "1Kx" is 1024, while a lower-case "k"
    // falls to default and gives plain 1.
    const std::uint64_t n = std::strtoull(strValue.c_str(), &pEnd, 10);
    switch (pEnd ? *pEnd : '\0') {
        case 'K':
            return n << 10;
        case 'M':
            return n << 20;
        case 'G':
            return n << 30;
        default:
            return n;
    }
}

namespace {

// Owns one file descriptor of this program.
class CBenchFd {
  public:
    // -1 means nothing is owned; Reset closes at most once and leaves -1 behind, so the destructor
    // never closes twice.
    explicit CBenchFd(int nFd = -1) : m_nFd(nFd) {}
    ~CBenchFd() { Reset(); }
    CBenchFd(const CBenchFd&) = delete;
    CBenchFd& operator=(const CBenchFd&) = delete;
    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    void Reset() {
        if (m_nFd >= 0) {
            close(m_nFd);
            m_nFd = -1;
        }
    }

  private:
    int m_nFd;
};

}  // namespace

// ---- RunChild ----

namespace {

// Owns a posix_spawn file-action list.
class CSpawnActions {
  public:
    CSpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~CSpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// Owns a posix_spawn attribute set that gives the child an empty signal mask: a front end of
// ours blocks SIGINT and SIGTERM in this process, and the child must not inherit that.
class CSpawnAttributes {
  public:
    // The mask is applied only because POSIX_SPAWN_SETSIGMASK is set as well.
    CSpawnAttributes() {
        posix_spawnattr_init(&m_attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK);
    }
    ~CSpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
    CSpawnAttributes(const CSpawnAttributes&) = delete;
    CSpawnAttributes& operator=(const CSpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &m_attr; }

  private:
    posix_spawnattr_t m_attr;
};

// Our environment with the options' changes.
std::vector<std::string> ChildEnvironment(const CChildOptions& options) {
    // The name is the text before the first '=', or the whole entry when it has none.
    const auto nameOf = [](const std::string& strEntry) {
        return strEntry.substr(0, strEntry.find('='));
    };
    std::vector<std::string> vecEnv;
    // Inherited entries whose name is unset or set by the options are dropped; the set entries are
    // then appended in their given order. With HOME and PATH inherited, HOME=/x set and PATH
    // unset, the child gets only HOME=/x.
    for (char** pp = environ; *pp; ++pp) {
        const std::string strEntry = *pp;
        const std::string strName = nameOf(strEntry);
        const bool bUnset = std::find(options.m_vecUnsetEnv.begin(), options.m_vecUnsetEnv.end(),
                                      strName) != options.m_vecUnsetEnv.end();
        const bool bReplaced =
            std::any_of(options.m_vecSetEnv.begin(), options.m_vecSetEnv.end(),
                        [&](const std::string& strSet) { return nameOf(strSet) == strName; });
        if (!bUnset && !bReplaced) {
            vecEnv.push_back(strEntry);
        }
    }
    vecEnv.insert(vecEnv.end(), options.m_vecSetEnv.begin(), options.m_vecSetEnv.end());
    return vecEnv;
}

// The pointers point into vec's strings and stay valid only while vec lives unchanged. The vector
// is non-const because data() must give char*, and the trailing null ends argv and envp.
std::vector<char*> PointersOf(std::vector<std::string>& vec) {
    std::vector<char*> vecPointers;
    for (std::string& str : vec) {
        vecPointers.push_back(str.data());
    }
    vecPointers.push_back(nullptr);
    return vecPointers;
}

}  // namespace

CChildResult RunChild(const std::vector<std::string>& args, const CChildOptions& options) {
    CChildResult result;
    // Both start at -1 so that without capture the two CBenchFd objects own nothing.
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of the child except as the stdout that dup2 gives it. A
    // failed pipe returns the default result, whose Succeeded() is false.
    if (options.m_bCaptureStdout && pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    CBenchFd hRead(fds[0]);
    CBenchFd hWrite(fds[1]);

    // The file actions run in the child in the order added, so a relative stderr path is opened in
    // our directory, before the chdir.
    CSpawnActions actions;
    if (options.m_bCaptureStdout) {
        posix_spawn_file_actions_adddup2(actions.Get(), hWrite.Get(), STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.m_strStderrPath.empty()) {
        posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO,
                                         options.m_strStderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!options.m_strDir.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.Get(), options.m_strDir.c_str());
    }
    // Copied because PointersOf needs writable strings.
    std::vector<std::string> vecArgs = args;
    std::vector<std::string> vecEnv = ChildEnvironment(options);
    const std::vector<char*> argv = PointersOf(vecArgs);
    const std::vector<char*> envp = PointersOf(vecEnv);

    // The clock starts before the spawn, so the wall time includes starting the program.
    const auto t0 = CBenchClock::now();
    const CSpawnAttributes attributes;
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up on PATH; on failure nothing was started and the result stays
    // at its defaults.
    if (posix_spawnp(&pid, argv[0], actions.Get(), attributes.Get(), argv.data(), envp.data()) !=
        0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return result;
    }
    // Our write end must be closed before reading, or read would never see the end of the pipe
    // while this process still held it.
    hWrite.Reset();
    if (options.m_bCaptureStdout) {
        char buffer[65536];
        ssize_t n;
        // Reads to end of file, retrying on EINTR; any other error stops reading, but the child is
        // still reaped below.
        while ((n = read(hRead.Get(), buffer, sizeof buffer)) != 0) {
            if (n > 0) {
                result.m_strStdout.append(buffer, static_cast<std::size_t>(n));
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    int nStatus = 0;
    struct rusage ru {};
    // Retried on EINTR; wait4 fills ru with the ended child's own usage.
    while (wait4(pid, &nStatus, 0, &ru) < 0 && errno == EINTR) {
    }
    result.m_dSeconds = Seconds(CBenchClock::now() - t0);
    result.m_dCpuSeconds = CpuSeconds(ru);
    // ru_maxrss is in kilobytes on Linux.
    result.m_nMaxRssKib = ru.ru_maxrss;
    result.m_bExited = WIFEXITED(nStatus);
    result.m_nExitCode = result.m_bExited ? WEXITSTATUS(nStatus) : -1;
    return result;
}

// ---- Files and folders ----

CScratchDir::CScratchDir(const std::string& strName) {
    // An empty TMPDIR counts as unset.
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/pellwick-" + strName + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. On failure m_strPath stays empty, so IsValid is false
    // and the destructor removes nothing.
    if (mkdtemp(strTemplate.data())) {
        m_strPath = strTemplate;
    } else {
        std::fprintf(stderr, "cannot make a scratch folder under %s\n",
                     pszTmp && *pszTmp ? pszTmp : "/tmp");
    }
}

CScratchDir::~CScratchDir() {
    if (!m_strPath.empty()) {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
        std::filesystem::remove_all(m_strPath, ec);
    }
}

bool HasFreeSpace(const std::string& strDir, std::uint64_t nBytes) {
    struct statvfs st {};
    if (statvfs(strDir.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read the free space of %s\n", strDir.c_str());
        return false;
    }
    // f_bavail counts blocks free to unprivileged users; 1000 blocks of 4096 bytes give 4096000
    // bytes.
    const std::uint64_t nFree = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (nFree < nBytes) {
        std::fprintf(stderr, "%s has %.0f MiB free, %.0f MiB are needed\n", strDir.c_str(),
                     MiB(nFree), MiB(nBytes));
        return false;
    }
    return true;
}

bool MakeDirectories(const std::string& strDir) {
    std::error_code ec;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(strDir, ec);
    return !ec;
}

bool WriteRandomFile(const std::string& strPath, std::uint64_t nSize, std::uint64_t nSeed,
                     std::string& strMd5) {
    CBenchFd hFile(open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!hFile.IsValid()) {
        std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
        return false;
    }
    // xorshift64: fast, and never the same block twice, so no file system can shrink the data.
    // Pieces of at most 1 MiB, no larger than the file.
    std::vector<std::uint64_t> block(
        static_cast<std::size_t>(std::min<std::uint64_t>((nSize + 7) / 8, 1 << 17)));
    // xorshift maps zero to zero forever, hence the check below; the seed only chooses the
    // starting state.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (nSeed * 0xBF58476D1CE4E5B9ull);
    if (x == 0) {
        x = 1;
    }
    CMd5 md5;
    Md5Context ctx;
    md5.Init(ctx);
    for (std::uint64_t nDone = 0; nDone < nSize;) {
        // Each piece is the rest of the file or a full buffer, whichever is less. With nSize 10
        // the buffer has 2 words: 16 bytes are generated, and 10 are hashed and written. A size of
        // 0 writes nothing and gives the digest of no data.
        const std::size_t nWant = static_cast<std::size_t>(
            std::min<std::uint64_t>(nSize - nDone, block.size() * sizeof block[0]));
        // Only the words this piece needs: a small file costs little.
        const std::size_t nWords = (nWant + sizeof block[0] - 1) / sizeof block[0];
        for (std::size_t i = 0; i < nWords; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = x;
        }
        // Hashing exactly the nWant bytes that are written keeps the digest equal to the file's
        // content; nWant is at most 1 MiB, so it fits in 32 bits.
        md5.Update(ctx, block.data(), static_cast<std::uint32_t>(nWant));
        // A short write is not retried; it fails the call and leaves a partial file.
        if (write(hFile.Get(), block.data(), nWant) != static_cast<ssize_t>(nWant)) {
            std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
            return false;
        }
        nDone += nWant;
    }
    std::uint8_t digest[16];
    md5.Final(digest, ctx);
    strMd5 = Md5ToHex(digest);
    for (char& c : strMd5) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return true;
}

// Index 1234 gives "d012/f01234.bin"; the widths are minimums, so index 100000 gives a six-digit
// file number.
std::string GeneratedRelPath(std::uint64_t nIndex) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "d%03llu/f%05llu.bin",
                  static_cast<unsigned long long>(nIndex / 100),
                  static_cast<unsigned long long>(nIndex));
    return sz;
}

CUpdateFile MakeManifestEntry(const std::string& strRelPath, std::uint64_t nLength,
                              const std::string& strMd5, const FILETIME& ftDate,
                              const std::string& strURL) {
    CUpdateFile entry("");
    const std::size_t nSlash = strRelPath.rfind('/');
    // "a/b/c.bin" gives FileName "c.bin" and LocalPath "a\b"; a path without "/" gives an empty
    // LocalPath.
    entry.m_strFileName = nSlash == std::string::npos ? strRelPath : strRelPath.substr(nSlash + 1);
    entry.m_strLocalPath = nSlash == std::string::npos ? "" : strRelPath.substr(0, nSlash);
    std::replace(entry.m_strLocalPath.begin(), entry.m_strLocalPath.end(), '/', '\\');
    entry.m_nLength = nLength;
    entry.m_strFileMD5 = strMd5;
    entry.m_ftFileDate = ftDate;
    entry.m_strURL = strURL;
    return entry;
}

bool WriteManifest(const std::string& strPath, const std::vector<CUpdateFile>& vecEntries) {
    std::string strDocument;
    std::string strError;
    // The document is stamped with the current local time.
    if (!BuildManifestDocument("bench", GetLocalTime(), vecEntries, strDocument, strError)) {
        std::fprintf(stderr, "cannot build the manifest: %s\n", strError.c_str());
        return false;
    }
    if (!WriteTextFile(strPath, strDocument)) {
        std::fprintf(stderr, "cannot write %s\n", strPath.c_str());
        return false;
    }
    return true;
}

// Loops over partial writes and retries EINTR; a write of zero bytes counts as failure so the loop
// cannot spin.
bool WriteTextFile(const std::string& strPath, const std::string& strText) {
    CBenchFd hFile(open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!hFile.IsValid()) {
        return false;
    }
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = write(hFile.Get(), strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadTextFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    // A missing file leaves the stream failed, so both iterators are at the end and the result is
    // empty; binary mode keeps the bytes as they are.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
