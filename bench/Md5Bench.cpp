// bench_md5: Md5OfFile against md5sum on the same large file, page cache warm for both.
//
//   bench_md5 [--size BYTES] [--runs N] [FILE]
//
// Without FILE, a file of --size bytes (1 GiB by default) of pseudo-random data is made in
// $TMPDIR (default /tmp) and removed at the end. Each run times both in turn; the medians are
// compared. The peak memory of Md5OfFile is taken in a child process of its own (this program
// started again with --peak FILE), as the growth of its VmHWM over the digest.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "system/Md5.h"

extern char** environ;

namespace {

using CClock = std::chrono::steady_clock;

double Seconds(CClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(const struct rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The "VmHWM:" or "VmRSS:" figure of /proc/self/status, in KiB.
long StatusKib(const char* pszField) {
    std::ifstream in("/proc/self/status");
    std::string strLine;
    const std::size_t nField = std::strlen(pszField);
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, nField, pszField) == 0) {
            return std::strtol(strLine.c_str() + nField, nullptr, 10);
        }
    }
    return -1;
}

// Runs a program with its standard output captured; false when it cannot run or fails.
// *pCpu receives the processor time (user and system) that the program used.
bool RunCapture(const std::vector<std::string>& args, std::string& strOut, double* pCpu = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& s : args) {
        argv.push_back(const_cast<char*>(s.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int nSpawn = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    strOut.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        strOut.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (nSpawn != 0) {
        return false;
    }
    int nStatus = 0;
    struct rusage ru {};
    while (wait4(pid, &nStatus, 0, &ru) < 0) {
    }
    if (pCpu) {
        *pCpu = CpuSeconds(ru);
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// A file of pseudo-random bytes under $TMPDIR, removed by the destructor.
class CBenchFile {
  public:
    bool Create(std::uint64_t nSize) {
        const char* pszTmp = std::getenv("TMPDIR");
        m_strPath = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/pellwick-bench-md5-XXXXXX";
        const int fd = mkstemp(m_strPath.data());
        if (fd < 0) {
            m_strPath.clear();
            return false;
        }
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        bool bOk = true;
        for (std::uint64_t nDone = 0; bOk && nDone < nSize;) {
            for (std::uint64_t& w : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            const std::size_t nWant = static_cast<std::size_t>(
                std::min<std::uint64_t>(nSize - nDone, block.size() * sizeof block[0]));
            bOk = write(fd, block.data(), nWant) == static_cast<ssize_t>(nWant);
            nDone += nWant;
        }
        close(fd);
        return bOk;
    }
    ~CBenchFile() {
        if (!m_strPath.empty()) {
            unlink(m_strPath.c_str());
        }
    }
    const std::string& Path() const { return m_strPath; }

  private:
    std::string m_strPath;
};

// The child of --peak: digest the file, report the high-water mark before and after.
int RunPeakChild(const std::string& strPath) {
    const long nBefore = StatusKib("VmHWM:");
    const std::string strDigest = Md5OfFile(strPath);
    const long nAfter = StatusKib("VmHWM:");
    std::printf("%ld %ld %s\n", nBefore, nAfter, strDigest.c_str());
    return strDigest == kMd5Unreadable ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t nSize = 1ull << 30;
    int nRuns = 5;
    std::string strPath;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--peak" && i + 1 < argc) {
            return RunPeakChild(argv[i + 1]);
        } else if (strArg == "--size" && i + 1 < argc) {
            nSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (strArg == "--runs" && i + 1 < argc) {
            nRuns = std::max(1, std::atoi(argv[++i]));
        } else if (!strArg.empty() && strArg[0] != '-') {
            strPath = strArg;
        } else {
            std::fprintf(stderr, "usage: bench_md5 [--size BYTES] [--runs N] [FILE]\n");
            return 2;
        }
    }

    CBenchFile file;
    if (strPath.empty()) {
        if (!file.Create(nSize)) {
            std::fprintf(stderr, "bench_md5: cannot write the test file\n");
            return 1;
        }
        strPath = file.Path();
    }
    std::ifstream probe(strPath, std::ios::binary | std::ios::ate);
    const double dMiB = static_cast<double>(probe.tellg()) / (1 << 20);

    // Warm the page cache with both, and check that they agree.
    std::string strTheirs;
    if (!RunCapture({"md5sum", strPath}, strTheirs)) {
        std::fprintf(stderr, "bench_md5: md5sum failed\n");
        return 1;
    }
    const std::string strOurs = Md5OfFile(strPath);
    if (strTheirs.compare(0, 32, strOurs) != 0) {
        std::fprintf(stderr, "bench_md5: digests differ: ours %s, md5sum %.32s\n", strOurs.c_str(),
                     strTheirs.c_str());
        return 1;
    }

    // Wall-clock time decides; processor time is shown beside it, as it varies less on a
    // busy machine.
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int i = 0; i < nRuns; ++i) {
        struct rusage ru0 {
        }, ru1{};
        getrusage(RUSAGE_SELF, &ru0);
        auto t0 = CClock::now();
        const std::string strDigest = Md5OfFile(strPath);
        ours.push_back(Seconds(CClock::now() - t0));
        getrusage(RUSAGE_SELF, &ru1);
        oursCpu.push_back(CpuSeconds(ru1) - CpuSeconds(ru0));
        double dCpu = 0;
        t0 = CClock::now();
        RunCapture({"md5sum", strPath}, strTheirs, &dCpu);
        theirs.push_back(Seconds(CClock::now() - t0));
        theirsCpu.push_back(dCpu);
        std::fprintf(stderr, "run %d: ours %.3f s (cpu %.3f s), md5sum %.3f s (cpu %.3f s)\n",
                     i + 1, ours.back(), oursCpu.back(), theirs.back(), theirsCpu.back());
    }

    std::string strPeak;
    long nBefore = -1, nAfter = -1;
    if (RunCapture({"/proc/self/exe", "--peak", strPath}, strPeak)) {
        std::sscanf(strPeak.c_str(), "%ld %ld", &nBefore, &nAfter);
    }

    const double dOurs = Median(ours), dTheirs = Median(theirs);
    std::printf(
        "md5 of %.0f MiB: ours %.3f s (%.0f MiB/s), md5sum %.3f s, ratio %.3f (cpu %.3f); "
        "peak RSS %.1f MiB, %+.2f MiB during the digest\n",
        dMiB, dOurs, dMiB / dOurs, dTheirs, dOurs / dTheirs, Median(oursCpu) / Median(theirsCpu),
        static_cast<double>(nAfter) / 1024, static_cast<double>(nAfter - nBefore) / 1024);
    return 0;
}
