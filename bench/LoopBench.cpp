// bench_loop: how many progress messages the UI thread handles per second, in the console front
// end (log lines, and the live line of a terminal) and in the Qt window front end (offscreen).
//
//   bench_loop [--messages N] [--runs N]
//
// A worker thread posts N WM_DOWNLOAD_PROGRESS messages of 1024 bytes as fast as it can, the way
// a download worker does (droppable posts, the job's byte count raised first), then the done
// message. The update dialog's own progress handler handles them, moving its bars, which the
// front end mirrors. The rate is the messages handled divided by the time from the first post to
// the handling of the done message. A 1 Gbit/s link delivers about 122,000 pieces of 1024 bytes
// per second; the UI thread must stay far above that.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/PellwickClientApp.h"
#include "download/InetFile.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "ui/console/ConsoleFrontEnd.h"
#include "ui/qt/QtResources.h"
#include "ui/qt/WindowFrontEnd.h"

namespace {

constexpr std::uint32_t kPiece = 1024;
constexpr double kLinkPiecesPerSecond = 1e9 / 8 / kPiece;

// The update dialog flooded with progress by a worker of its own. The job is never started: it
// only carries the length and the byte count that the progress handler reads.
//
// UI thread only, except the poster thread, which only posts and writes its own time points
// (read after it has been joined).
class CFloodDlg : public CPellwickClientDlg {
  public:
    CFloodDlg(CSessionServices& services, const std::string& strDir, std::uint32_t nMessages)
        : CPellwickClientDlg(theApp, services, strDir, strDir, strDir), m_nMessages(nMessages) {
        m_job.m_nKind = JOB_FILE;
        m_job.m_hNotifyWnd = this;
        m_job.m_dwLength = nMessages * kPiece;
    }
    ~CFloodDlg() override { JoinPoster(); }

    void JoinPoster() {
        if (m_poster.joinable()) {
            m_poster.join();
        }
    }

    const std::uint32_t m_nMessages;
    // Written by the poster; read after JoinPoster.
    CBenchClock::time_point m_tFirstPost;
    CBenchClock::time_point m_tLastPost;
    std::uint64_t m_nDropped = 0;
    // UI thread.
    std::uint64_t m_nHandled = 0;
    CBenchClock::time_point m_tDone;

  protected:
    bool OnInitDialog() override {
        m_dwTotalBytes = m_job.m_dwLength;
        m_dwTotalDone = 0;
        // As in a session, the transfer starts on a timer tick, once the window has been shown.
        SetTimer(kStartTimer, 100);
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER && wParam == kStartTimer) {
            KillTimer(kStartTimer);
            m_poster = std::thread([this] { Post(); });
            return 0;
        }
        if (message == WM_DOWNLOAD_PROGRESS) {
            ++m_nHandled;
        } else if (message == WM_DOWNLOAD_DONE) {
            m_tDone = CBenchClock::now();
            EndModal(IDOK);
            return 0;
        }
        return CPellwickClientDlg::WindowProc(message, wParam, lParam);
    }

  private:
    static constexpr UINT kStartTimer = 1;

    void Post() {
        const LPARAM lJob = reinterpret_cast<LPARAM>(&m_job);
        m_tFirstPost = CBenchClock::now();
        for (std::uint32_t i = 0; i < m_nMessages; ++i) {
            m_job.m_dwBytesDone.fetch_add(kPiece);
            if (!PostDroppableMessage(WM_DOWNLOAD_PROGRESS, MAKEWPARAM(kPiece, JOB_FILE), lJob)) {
                ++m_nDropped;
            }
        }
        m_tLastPost = CBenchClock::now();
        PostMessage(WM_DOWNLOAD_DONE, MAKEWPARAM(RESULT_OK, JOB_FILE), lJob);
    }

    CInetFile m_job;
    std::thread m_poster;
};

struct CLoopFigure {
    double m_dHandledPerSecond = 0;
    double m_dPostedPerSecond = 0;
    std::uint64_t m_nDropped = 0;
    bool m_bOk = true;
};

CLoopFigure Measure(CFrontEnd& frontEnd, CSessionServices& services, const std::string& strDir,
                    std::uint32_t nMessages, int nRuns, const char* pszName) {
    std::vector<double> handled, posted;
    CLoopFigure figure;
    for (int i = 0; i < nRuns; ++i) {
        CFloodDlg dlg(services, strDir, nMessages);
        dlg.RunModal(frontEnd);
        dlg.JoinPoster();
        const double dHandling = Seconds(dlg.m_tDone - dlg.m_tFirstPost);
        const double dPosting = Seconds(dlg.m_tLastPost - dlg.m_tFirstPost);
        handled.push_back(static_cast<double>(dlg.m_nHandled) / dHandling);
        posted.push_back(static_cast<double>(nMessages) / dPosting);
        figure.m_nDropped += dlg.m_nDropped;
        // Every message posted and not dropped was handled, and the total saw each of them.
        const std::uint64_t nKept = nMessages - dlg.m_nDropped;
        if (dlg.m_nHandled != nKept || dlg.m_dwTotalDone != nKept * kPiece) {
            std::fprintf(stderr, "%s: %llu posted and kept, %llu handled, total %u\n", pszName,
                         static_cast<unsigned long long>(nKept),
                         static_cast<unsigned long long>(dlg.m_nHandled), dlg.m_dwTotalDone);
            figure.m_bOk = false;
        }
        std::fprintf(stderr,
                     "%s run %d: %.2f M handled/s over %.3f s; posted at %.2f M/s; %llu dropped\n",
                     pszName, i + 1, handled.back() / 1e6, dHandling, posted.back() / 1e6,
                     static_cast<unsigned long long>(dlg.m_nDropped));
    }
    figure.m_dHandledPerSecond = Median(handled);
    figure.m_dPostedPerSecond = Median(posted);
    return figure;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchArgs args;
    if (!args.Parse(argc, argv, {"messages", "runs"})) {
        return 2;
    }
    const auto nMessages = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(args.GetSize("messages", 1u << 20), 0xFFFFFFFFu / kPiece));
    const int nRuns = static_cast<int>(std::max<std::uint64_t>(1, args.GetSize("runs", 3)));

    // Every front end is made here, on the main thread, before any other thread starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int nQtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    CWindowApplication windowApp(nQtArgc, qtArgv);
    InitQtResources();
    CConsoleFrontEnd consoleLog(stderr, false);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pNull(std::fopen("/dev/null", "w"),
                                                                &std::fclose);
    if (!pNull) {
        return 1;
    }
    CConsoleFrontEnd consoleLive(pNull.get(), true);
    CSessionServices services;
    CScratchDir scratch("bench-loop");
    if (!scratch.IsValid()) {
        return 1;
    }

    struct CCase {
        const char* m_pszName;
        CFrontEnd& m_frontEnd;
    };
    const CCase cases[] = {
        {"console", consoleLog},
        {"console live line", consoleLive},
        {"window (Qt offscreen)", windowApp.FrontEnd()},
    };
    std::string strSummary;
    double dLowest = 0;
    bool bOk = true;
    std::uint64_t nDropped = 0;
    for (const CCase& c : cases) {
        const CLoopFigure figure =
            Measure(c.m_frontEnd, services, scratch.Path(), nMessages, nRuns, c.m_pszName);
        bOk = bOk && figure.m_bOk;
        nDropped += figure.m_nDropped;
        dLowest = strSummary.empty() ? figure.m_dHandledPerSecond
                                     : std::min(dLowest, figure.m_dHandledPerSecond);
        char sz[128];
        std::snprintf(sz, sizeof sz, "%s%s %.2f M/s", strSummary.empty() ? "" : ", ", c.m_pszName,
                      figure.m_dHandledPerSecond / 1e6);
        strSummary += sz;
    }
    if (!bOk) {
        std::printf("FAILED (see above)\n");
        return 1;
    }
    std::printf(
        "progress handled per second: %s; %llu dropped; a 1 Gbit/s link gives %.3f M/s of "
        "1024-byte pieces: lowest %.0fx that\n",
        strSummary.c_str(), static_cast<unsigned long long>(nDropped), kLinkPiecesPerSecond / 1e6,
        dLowest / kLinkPiecesPerSecond);
    return 0;
}
