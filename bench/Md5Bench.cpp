// bench_md5: Md5OfFile against md5sum on the same large file, page cache warm for both.
//
//   bench_md5 [--size BYTES] [--runs N] [FILE]      (BYTES may end in K, M or G)
//
// Without FILE, a file of --size bytes (1 GiB by default) of pseudo-random data is made in
// a scratch folder under $TMPDIR (default /tmp), removed at the end. Each run times both in turn;
// the medians are compared. The peak memory of Md5OfFile is taken in a child process of its own
// (this program started again with --peak FILE), as the growth of its VmHWM over the digest.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "system/Md5.h"

namespace {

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
            nSize = ParseSize(argv[++i]);
        } else if (strArg == "--runs" && i + 1 < argc) {
            nRuns = std::max(1, std::atoi(argv[++i]));
        } else if (!strArg.empty() && strArg[0] != '-') {
            strPath = strArg;
        } else {
            std::fprintf(stderr, "usage: bench_md5 [--size BYTES] [--runs N] [FILE]\n");
            return 2;
        }
    }

    CScratchDir scratch("bench-md5");
    if (strPath.empty()) {
        std::string strMd5;
        if (!scratch.IsValid() || !HasFreeSpace(scratch.Path(), nSize + (64 << 20)) ||
            !WriteRandomFile(scratch / "data.bin", nSize, 1, strMd5)) {
            std::fprintf(stderr, "bench_md5: cannot write the test file\n");
            return 1;
        }
        strPath = scratch / "data.bin";
    }
    std::ifstream probe(strPath, std::ios::binary | std::ios::ate);
    const double dMiB = static_cast<double>(probe.tellg()) / (1 << 20);

    // Warm the page cache with both, and check that they agree.
    CChildOptions capture;
    capture.m_bCaptureStdout = true;
    const CChildResult warm = RunChild({"md5sum", strPath}, capture);
    if (!warm.Succeeded()) {
        std::fprintf(stderr, "bench_md5: md5sum failed\n");
        return 1;
    }
    const std::string strOurs = Md5OfFile(strPath);
    if (warm.m_strStdout.compare(0, 32, strOurs) != 0) {
        std::fprintf(stderr, "bench_md5: digests differ: ours %s, md5sum %.32s\n", strOurs.c_str(),
                     warm.m_strStdout.c_str());
        return 1;
    }

    // Wall-clock time decides; processor time is shown beside it, as it varies less on a
    // busy machine.
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int i = 0; i < nRuns; ++i) {
        struct rusage ru0 {
        }, ru1{};
        getrusage(RUSAGE_SELF, &ru0);
        const auto t0 = CBenchClock::now();
        const std::string strDigest = Md5OfFile(strPath);
        ours.push_back(Seconds(CBenchClock::now() - t0));
        getrusage(RUSAGE_SELF, &ru1);
        oursCpu.push_back(CpuSeconds(ru1) - CpuSeconds(ru0));
        const CChildResult md5sum = RunChild({"md5sum", strPath}, capture);
        theirs.push_back(md5sum.m_dSeconds);
        theirsCpu.push_back(md5sum.m_dCpuSeconds);
        std::fprintf(stderr, "run %d: ours %.3f s (cpu %.3f s), md5sum %.3f s (cpu %.3f s)\n",
                     i + 1, ours.back(), oursCpu.back(), theirs.back(), theirsCpu.back());
    }

    long nBefore = -1, nAfter = -1;
    const CChildResult peak = RunChild({"/proc/self/exe", "--peak", strPath}, capture);
    if (peak.Succeeded()) {
        std::sscanf(peak.m_strStdout.c_str(), "%ld %ld", &nBefore, &nAfter);
    }

    const double dOurs = Median(ours), dTheirs = Median(theirs);
    std::printf(
        "md5 of %.0f MiB: ours %.3f s (%.0f MiB/s), md5sum %.3f s, ratio %.3f (limit 1.00, %s; "
        "cpu ratio %.2f); peak RSS %.1f MiB, %+.2f MiB during the digest\n",
        dMiB, dOurs, dMiB / dOurs, dTheirs, dOurs / dTheirs, dOurs <= dTheirs ? "met" : "NOT met",
        Median(oursCpu) / Median(theirsCpu), static_cast<double>(nAfter) / 1024,
        static_cast<double>(nAfter - nBefore) / 1024);
    return 0;
}
