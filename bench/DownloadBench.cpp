// bench_download: one JOB_FILE download of a large file from a web server on loopback, against
// `curl -o` of the same URL. Every progress message of ours is handled on the UI thread by the
// dialog's own progress handler, in the console front end's loop as in the updater in a terminal,
// or in the window front end (Qt, offscreen).
//
//   bench_download --url URL --root DIR [--size BYTES] [--runs N] [--front console|window]
//
// DIR is the server's document root and URL the address it serves DIR under; the file is written
// there for the run and removed at the end. Each run times both, ours first; the medians are
// compared. A run counts only when our download succeeded, the handled progress messages add up
// to exactly the bytes received and the dialog's running total says the same.
#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/PellwickClientApp.h"
#include "download/InetFile.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "system/Md5.h"
#include "ui/console/ConsoleFrontEnd.h"
#include "ui/qt/QtResources.h"
#include "ui/qt/WindowFrontEnd.h"

namespace {

constexpr double kLimit = 1.15;
constexpr const char kFileName[] = "bench-download.bin";

// The update dialog with its own handlers for everything but progress: it runs one download job
// instead of a session, and ends when the job reports done. Progress goes through the real
// handler (the bars and m_dwTotalDone), and is counted here as well.
//
// UI thread only, except what the job's worker posts.
class CDownloadDlg : public CPellwickClientDlg {
  public:
    CDownloadDlg(CSessionServices& services, const std::string& strDir, const std::string& strURL,
                 const std::string& strLocalPath, std::uint32_t nLength)
        : CPellwickClientDlg(theApp, services, strDir, strDir, strDir) {
        m_job.m_bStatusCallback = true;
        m_job.m_nKind = JOB_FILE;
        m_job.m_hNotifyWnd = this;
        m_job.m_strURL = strURL;
        m_job.m_strLocalPath = strLocalPath;
        m_job.m_dwLength = nLength;
    }
    // Filled as the messages are handled.
    std::uint64_t m_nPieces = 0;
    std::uint64_t m_nPieceBytes = 0;
    int m_nResult = -1;

  protected:
    bool OnInitDialog() override {
        m_dwTotalBytes = m_job.m_dwLength;
        m_dwTotalDone = 0;
        if (!m_job.Start()) {
            EndModal(IDCANCEL);
        }
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_DOWNLOAD_PROGRESS && HIWORD(wParam) == JOB_FILE) {
            ++m_nPieces;
            m_nPieceBytes += LOWORD(wParam);
        } else if (message == WM_DOWNLOAD_DONE) {
            m_nResult = static_cast<int>(LOWORD(wParam));
            EndModal(IDOK);
            return 0;
        }
        return CPellwickClientDlg::WindowProc(message, wParam, lParam);
    }

  private:
    // Destroyed before the dialog's own members: the job's destructor cancels and waits for its
    // worker, which posts to this window until it has ended.
    CInetFile m_job;
};

std::uint64_t FileSize(const std::string& strPath) {
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchArgs args;
    if (!args.Parse(argc, argv, {"url", "root", "size", "runs", "front"})) {
        return 2;
    }
    const std::string strBase = args.GetString("url", "");
    const std::string strRoot = args.GetString("root", "");
    const std::uint64_t nSize = args.GetSize("size", 1ull << 30);
    const int nRuns = static_cast<int>(std::max<std::uint64_t>(1, args.GetSize("runs", 3)));
    const std::string strFront = args.GetString("front", "console");
    if (strBase.empty() || strRoot.empty() || nSize > 0xFFFFFFFFu ||
        (strFront != "console" && strFront != "window")) {
        std::fprintf(stderr,
                     "bench_download: --url and --root are needed; --size below 4 GiB; --front "
                     "console or window\n");
        return 2;
    }
    // As main() does: before any thread, and writes to a closed connection fail instead.
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Both front ends are made before any other thread starts; one runs the dialog.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int nQtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    CWindowApplication windowApp(nQtArgc, qtArgv);
    InitQtResources();
    CConsoleFrontEnd console(stderr, false);
    CFrontEnd& frontEnd = strFront == "window" ? windowApp.FrontEnd() : console;
    CSessionServices services;

    CScratchDir scratch("bench-download");
    if (!scratch.IsValid() || !HasFreeSpace(scratch.Path(), 2 * nSize + (64 << 20))) {
        return 1;
    }
    const std::string strServed = strRoot + "/" + kFileName;
    std::string strMd5;
    if (!WriteRandomFile(strServed, nSize, 2, strMd5)) {
        return 1;
    }
    const std::string strURL = strBase + "/" + kFileName;
    const std::string strOurs = scratch / "ours.bin";  // the job writes ours.bin.update
    const std::string strTheirs = scratch / "curl.bin";

    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    bool bOk = true;
    std::uint64_t nPieces = 0;
    for (int i = 0; i < nRuns && bOk; ++i) {
        struct rusage ru0 {
        }, ru1{};
        getrusage(RUSAGE_SELF, &ru0);
        const auto t0 = CBenchClock::now();
        CDownloadDlg dlg(services, scratch.Path(), strURL, strOurs,
                         static_cast<std::uint32_t>(nSize));
        dlg.RunModal(frontEnd);
        ours.push_back(Seconds(CBenchClock::now() - t0));
        getrusage(RUSAGE_SELF, &ru1);
        oursCpu.push_back(CpuSeconds(ru1) - CpuSeconds(ru0));

        const std::uint64_t nReceived = FileSize(strOurs + ".update");
        nPieces = dlg.m_nPieces;
        if (dlg.m_nResult != RESULT_OK || nReceived != nSize || dlg.m_nPieceBytes != nReceived ||
            dlg.m_dwTotalDone != nReceived) {
            std::fprintf(stderr,
                         "run %d: result %d, %llu bytes received, %llu in %llu progress messages "
                         "handled, m_dwTotalDone %u: not every piece was handled\n",
                         i + 1, dlg.m_nResult, static_cast<unsigned long long>(nReceived),
                         static_cast<unsigned long long>(dlg.m_nPieceBytes),
                         static_cast<unsigned long long>(dlg.m_nPieces), dlg.m_dwTotalDone);
            bOk = false;
            break;
        }
        if (i == 0 && !EqualsNoCase(Md5OfFile(strOurs + ".update"), strMd5)) {
            std::fprintf(stderr, "run 1: the downloaded file differs from the served one\n");
            bOk = false;
            break;
        }
        unlink((strOurs + ".update").c_str());

        const CChildResult curl = RunChild({"curl", "-s", "-f", "-o", strTheirs, strURL});
        if (!curl.Succeeded() || FileSize(strTheirs) != nSize) {
            std::fprintf(stderr, "run %d: curl failed\n", i + 1);
            bOk = false;
            break;
        }
        theirs.push_back(curl.m_dSeconds);
        theirsCpu.push_back(curl.m_dCpuSeconds);
        unlink(strTheirs.c_str());
        std::fprintf(stderr, "run %d: ours %.3f s (cpu %.3f s), curl %.3f s (cpu %.3f s)\n", i + 1,
                     ours.back(), oursCpu.back(), theirs.back(), theirsCpu.back());
    }
    unlink(strServed.c_str());
    curl_global_cleanup();
    if (!bOk) {
        std::printf("FAILED (see above)\n");
        return 1;
    }

    const double dOurs = Median(ours), dTheirs = Median(theirs), dRatio = dOurs / dTheirs;
    std::printf(
        "download of %.0f MiB (%s): ours %.3f s (%.0f MiB/s), curl -o %.3f s, ratio %.3f (limit "
        "%.2f, "
        "%s; cpu ratio %.2f); %llu progress messages handled, their sum = bytes received\n",
        MiB(nSize), strFront.c_str(), dOurs, MiB(nSize) / dOurs, dTheirs, dRatio, kLimit,
        dRatio <= kLimit ? "met" : "NOT met", Median(oursCpu) / Median(theirsCpu),
        static_cast<unsigned long long>(nPieces));
    return 0;
}
