// bench_update: a whole update through the real PellwickClient.exe in console mode, from a web
// server on loopback: its time, and the peak resident memory of the updater and everything it
// waited for.
//
//   bench_update --url URL --root DIR --client EXE [--files N] [--size TOTAL] [--runs N]
//
// DIR is the server's document root and URL the address it serves DIR under; it must be the
// address the updater's build probes (the default build: http://127.0.0.1:8079). N files of
// pseudo-random bytes, TOTAL bytes together, a manifest and the server list are written there;
// a scratch install folder holds a copy of EXE and the launcher and its four sibling programs as
// small scripts. Each run starts from an empty install folder, so every file is downloaded,
// checked and installed. The figure is set beside the floor of the dispatch tick: one file job
// starts per 100 ms tick at most.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "system/Files.h"

namespace {

constexpr double kMemoryLimitMiB = 64;
constexpr double kTickSeconds = 0.1;
constexpr const char* kPrograms[] = {"Tolvane.exe", "qarv1.exe", "mesk1.exe", "tilo1.exe",
                                     "brun1.exe"};
// The update must be done well within this, or it is ended.
constexpr const char kTimeLimit[] = "900";

struct CServedFile {
    std::string m_strRelPath;
    std::uint64_t m_nLength = 0;
};

// Writes the files, the manifest and the server list under the document root.
bool Publish(const std::string& strRoot, const std::string& strBase, std::uint64_t nFiles,
             std::uint64_t nTotal, std::vector<CServedFile>& vecFiles) {
    const std::string strRelease = strRoot + "/bench-update";
    std::vector<CUpdateFile> entries;
    for (std::uint64_t i = 0; i < nFiles; ++i) {
        CServedFile file{"data/" + GeneratedRelPath(i),
                         nTotal / nFiles + (i < nTotal % nFiles ? 1 : 0)};
        const std::string strPath = strRelease + "/" + file.m_strRelPath;
        if (!MakeDirectories(strPath.substr(0, strPath.rfind('/')))) {
            return false;
        }
        std::string strMd5;
        FILETIME ft{};
        if (!WriteRandomFile(strPath, file.m_nLength, 7000 + i, strMd5) ||
            GetLastWriteTime(strPath, ft) < 0) {
            return false;
        }
        entries.push_back(MakeManifestEntry(file.m_strRelPath, file.m_nLength, strMd5, ft,
                                            strBase + "/bench-update/" + file.m_strRelPath));
        vecFiles.push_back(file);
    }
    return WriteManifest(strRelease + "/manifest.xml", entries) &&
           MakeDirectories(strRoot + "/ovrel") &&
           WriteTextFile(strRoot + "/ovrel/Serverlist.txt",
                         "bench|" + strBase + "/bench-update/manifest.xml\r\n");
}

// A fresh install folder: the updater and the five programs it starts at the end.
bool MakeInstallFolder(const std::string& strDir, const std::string& strClient) {
    std::error_code ec;
    std::filesystem::remove_all(strDir, ec);
    if (!MakeDirectories(strDir)) {
        return false;
    }
    std::filesystem::copy_file(strClient, strDir + "/PellwickClient.exe", ec);
    if (ec) {
        std::fprintf(stderr, "cannot copy %s\n", strClient.c_str());
        return false;
    }
    for (const char* pszName : kPrograms) {
        const std::string strPath = strDir + "/" + pszName;
        if (!WriteTextFile(strPath, "#!/bin/sh\nexit 0\n") || chmod(strPath.c_str(), 0755) != 0) {
            return false;
        }
    }
    return true;
}

// Every file in place with its length.
bool AllInstalled(const std::string& strDir, const std::vector<CServedFile>& vecFiles) {
    for (const CServedFile& file : vecFiles) {
        struct stat st {};
        const std::string strPath = strDir + "/" + file.m_strRelPath;
        if (stat(strPath.c_str(), &st) != 0 ||
            static_cast<std::uint64_t>(st.st_size) != file.m_nLength) {
            std::fprintf(stderr, "%s is missing or has the wrong length\n", strPath.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchArgs args;
    if (!args.Parse(argc, argv, {"url", "root", "client", "files", "size", "runs"})) {
        return 2;
    }
    const std::string strBase = args.GetString("url", "");
    const std::string strRoot = args.GetString("root", "");
    const std::string strClient = args.GetString("client", "");
    const std::uint64_t nFiles = std::max<std::uint64_t>(1, args.GetSize("files", 4));
    const std::uint64_t nTotal = args.GetSize("size", 1ull << 30);
    const int nRuns = static_cast<int>(std::max<std::uint64_t>(1, args.GetSize("runs", 1)));
    if (strBase.empty() || strRoot.empty() || strClient.empty()) {
        std::fprintf(stderr, "bench_update: --url, --root and --client are needed\n");
        return 2;
    }

    CScratchDir scratch("bench-update");
    if (!scratch.IsValid() || !HasFreeSpace(scratch.Path(), 2 * nTotal + (64 << 20))) {
        return 1;
    }
    std::vector<CServedFile> vecFiles;
    if (!Publish(strRoot, strBase, nFiles, nTotal, vecFiles)) {
        std::fprintf(stderr, "cannot write the release under %s\n", strRoot.c_str());
        std::printf("FAILED (see above)\n");
        return 1;
    }
    const std::string strInstall = scratch / "install";
    const std::string strTmp = scratch / "tmp";
    const std::string strLog = scratch / "stderr.txt";
    CChildOptions options;
    options.m_strDir = strInstall;
    options.m_strStderrPath = strLog;
    options.m_vecSetEnv = {"PELLWICK_UI=console", "TMPDIR=" + strTmp,
                           "WINEPREFIX=" + scratch / "wine"};
    options.m_vecUnsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};

    std::vector<double> times;
    double dPeakMiB = 0;
    bool bOk = MakeDirectories(strTmp);
    for (int i = 0; i < nRuns && bOk; ++i) {
        bOk = MakeInstallFolder(strInstall, strClient);
        if (!bOk) {
            break;
        }
        // timeout waits for the updater, so the memory reported is the larger of the two.
        const CChildResult run =
            RunChild({"timeout", "-k", "5", kTimeLimit, strInstall + "/PellwickClient.exe",
                      strBase + "/ovrel/Serverlist.txt", "auto"},
                     options);
        const std::string strStderr = ReadTextFile(strLog);
        if (!run.Succeeded() || strStderr.find("更新完毕") == std::string::npos ||
            !AllInstalled(strInstall, vecFiles)) {
            std::fprintf(stderr, "run %d: exit code %d; the updater said:\n%s\n", i + 1,
                         run.m_nExitCode, strStderr.c_str());
            bOk = false;
            break;
        }
        times.push_back(run.m_dSeconds);
        dPeakMiB = std::max(dPeakMiB, static_cast<double>(run.m_nMaxRssKib) / 1024);
        std::fprintf(stderr, "run %d: %.3f s (cpu %.3f s), peak RSS %.1f MiB\n", i + 1,
                     run.m_dSeconds, run.m_dCpuSeconds,
                     static_cast<double>(run.m_nMaxRssKib) / 1024);
    }
    std::error_code ec;
    std::filesystem::remove_all(strRoot + "/bench-update", ec);
    if (!bOk) {
        std::printf("FAILED (see above)\n");
        return 1;
    }

    const double dTime = Median(times);
    const double dFloor = static_cast<double>(nFiles) * kTickSeconds;
    std::printf(
        "update of %llu files, %.1f MiB: %.2f s (dispatch floor %.1f s = %llu x 100 ms, %.1f ms "
        "per file above it); peak RSS %.1f MiB (limit %.0f MiB, %s)\n",
        static_cast<unsigned long long>(nFiles), MiB(nTotal), dTime, dFloor,
        static_cast<unsigned long long>(nFiles),
        (dTime - dFloor) * 1000 / static_cast<double>(nFiles), dPeakMiB, kMemoryLimitMiB,
        dPeakMiB < kMemoryLimitMiB ? "met" : "NOT met");
    return 0;
}
