// bench_uptodate: the up-to-date check of an installation (CUpdateFiles::Load of its manifest,
// then SelectNeedUpdate) against md5sum over the same files, page cache warm for both.
//
//   bench_uptodate [--files N] [--size TOTAL] [--runs N]
//
// N files of pseudo-random bytes, TOTAL bytes together, are made in folders of 100 under
// $TMPDIR, with a manifest whose digests, lengths and times match them: every file is up to date,
// so each is opened, hashed and compared, and none is kept. Removed at the end.
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "manifest/UpdateFiles.h"
#include "system/Files.h"

namespace {

constexpr double kLimit = 1.1;

// Makes the files and the manifest; false (with a message) on failure.
bool MakeInstallation(const std::string& strInstall, const std::string& strManifest,
                      std::uint64_t nFiles, std::uint64_t nTotal,
                      std::vector<std::string>& vecRelPaths) {
    std::vector<CUpdateFile> entries;
    entries.reserve(nFiles);
    for (std::uint64_t i = 0; i < nFiles; ++i) {
        const std::string strRel = GeneratedRelPath(i);
        const std::string strPath = strInstall + "/" + strRel;
        if (!MakeDirectories(strPath.substr(0, strPath.rfind('/')))) {
            std::fprintf(stderr, "cannot make the folder of %s\n", strPath.c_str());
            return false;
        }
        // The remainder goes one byte each to the first files.
        const std::uint64_t nLength = nTotal / nFiles + (i < nTotal % nFiles ? 1 : 0);
        std::string strMd5;
        FILETIME ft{};
        if (!WriteRandomFile(strPath, nLength, 100 + i, strMd5) ||
            GetLastWriteTime(strPath, ft) < 0) {
            return false;
        }
        entries.push_back(
            MakeManifestEntry(strRel, nLength, strMd5, ft, "http://127.0.0.1/release/" + strRel));
        vecRelPaths.push_back(strRel);
    }
    return WriteManifest(strManifest, entries);
}

}  // namespace

int main(int argc, char** argv) {
    CBenchArgs args;
    if (!args.Parse(argc, argv, {"files", "size", "runs"})) {
        return 2;
    }
    const std::uint64_t nFiles = std::max<std::uint64_t>(1, args.GetSize("files", 10000));
    const std::uint64_t nTotal = args.GetSize("size", 1ull << 30);
    const int nRuns = static_cast<int>(std::max<std::uint64_t>(1, args.GetSize("runs", 5)));

    CScratchDir scratch("bench-uptodate");
    if (!scratch.IsValid() || !HasFreeSpace(scratch.Path(), nTotal + nFiles * 4096 + (64 << 20))) {
        return 1;
    }
    const std::string strInstall = scratch / "install";
    const std::string strManifest = scratch / "manifest.xml";
    std::vector<std::string> vecRelPaths;
    if (!MakeInstallation(strInstall, strManifest, nFiles, nTotal, vecRelPaths)) {
        std::printf("FAILED (see above)\n");
        return 1;
    }
    std::vector<std::string> vecMd5sum{"md5sum", "--"};
    vecMd5sum.insert(vecMd5sum.end(), vecRelPaths.begin(), vecRelPaths.end());
    CChildOptions md5sumOptions;
    md5sumOptions.m_strDir = strInstall;
    md5sumOptions.m_bCaptureStdout = true;

    // What one check of ours finds: the entries read, and how many need an update.
    const auto check = [&](int& nEntries) {
        CUpdateFiles files(strInstall, strInstall + "/windows", strInstall + "/system32");
        if (!files.Load(strManifest)) {
            nEntries = -1;
            return std::uint32_t{0};
        }
        nEntries = files.GetCount();
        return files.SelectNeedUpdate();
    };

    // Warm the page cache with both.
    int nEntries = 0;
    const std::uint32_t nOutdated = check(nEntries);
    const CChildResult warm = RunChild(vecMd5sum, md5sumOptions);
    if (nEntries != static_cast<int>(nFiles) || nOutdated != 0 || !warm.Succeeded()) {
        std::fprintf(stderr, "%d entries read, %u found outdated, md5sum %s\n", nEntries, nOutdated,
                     warm.Succeeded() ? "ran" : "failed");
        std::printf("FAILED (see above)\n");
        return 1;
    }

    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int i = 0; i < nRuns; ++i) {
        struct rusage ru0 {
        }, ru1{};
        getrusage(RUSAGE_SELF, &ru0);
        const auto t0 = CBenchClock::now();
        const std::uint32_t nFound = check(nEntries);
        ours.push_back(Seconds(CBenchClock::now() - t0));
        getrusage(RUSAGE_SELF, &ru1);
        oursCpu.push_back(CpuSeconds(ru1) - CpuSeconds(ru0));
        const CChildResult md5sum = RunChild(vecMd5sum, md5sumOptions);
        if (nFound != 0 || !md5sum.Succeeded()) {
            std::printf("FAILED: run %d\n", i + 1);
            return 1;
        }
        theirs.push_back(md5sum.m_dSeconds);
        theirsCpu.push_back(md5sum.m_dCpuSeconds);
        std::fprintf(stderr, "run %d: ours %.3f s (cpu %.3f s), md5sum %.3f s (cpu %.3f s)\n",
                     i + 1, ours.back(), oursCpu.back(), theirs.back(), theirsCpu.back());
    }

    const double dOurs = Median(ours), dTheirs = Median(theirs), dRatio = dOurs / dTheirs;
    std::printf(
        "check of %llu files, %.0f MiB: ours %.3f s, md5sum %.3f s, ratio %.3f (limit %.2f, %s; "
        "cpu ratio %.2f)\n",
        static_cast<unsigned long long>(nFiles), MiB(nTotal), dOurs, dTheirs, dRatio, kLimit,
        dRatio <= kLimit ? "met" : "NOT met", Median(oursCpu) / Median(theirsCpu));
    return 0;
}
