// The transfer of one download job, on its worker thread: at most two attempts, each one HTTP GET
// over its own libcurl easy handle, the body written to the local file and reported in pieces of
// at most 1024 bytes, then exactly one WM_DOWNLOAD_DONE.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "download/CurlHandles.h"
#include "download/InetFile.h"
#include "system/Files.h"
#include "ui/Wnd.h"

namespace {

// The session's agent name. It is not sent: the request carries exactly one User-Agent header,
// the one in kRequestHeaders.
[[maybe_unused]] constexpr const char kAgentName[] = "Pellwick - MFC App";
// The extra request headers, then the two that keep every cache out of the way.
constexpr const char* kRequestHeaders[] = {
    "Accept: */*",
    "User-Agent: Pellwick_Zendry",
    "Cache-Control: no-cache",
    "Pragma: no-cache",
};
// Every progress report, byte count and cancel check covers at most this many bytes.
constexpr std::size_t kPieceSize = 1024;
// How much libcurl hands over per write callback; larger pieces mean fewer writes to disk.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr const char kUpdateSuffix[] = ".update";

struct CFileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using CFileHandle = std::unique_ptr<std::FILE, CFileCloser>;

// One attempt of a job: its easy handle, its local file, and why we stopped the transfer if we
// did. libcurl calls back on this (worker) thread only.
class CInetAttempt {
  public:
    explicit CInetAttempt(CInetFile& job) : m_job(job) {}

    // Returns the attempt's result code; failures of the job's own come as CInetFileException
    // from RaiseError.
    int Perform();

  private:
    // Why the write callback stopped the transfer, so that an abort of ours is never read as a
    // failure of the network.
    enum class EAbort { None, BadStatus, LocalFile, Cancelled };

    static std::size_t WriteCallback(char* pData, std::size_t nSize, std::size_t nCount,
                                     void* pUser);
    // Called by libcurl about once a second even while nothing arrives: a cancel also ends a
    // transfer that is still connecting or waiting, instead of holding the job's destruction up
    // until the network time-outs run out.
    static int ProgressCallback(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    std::size_t OnBody(const char* pData, std::size_t nBytes);
    // Creates or truncates the local file; false when it cannot be opened for writing.
    bool OpenLocalFile();
    bool WriteAll(const char* pData, std::size_t nBytes);
    // Cuts the file back to the bytes counted so far.
    bool TruncateToCounted();
    long ResponseStatus() const;
    // Closes the local file, raising the local-file error when the close fails.
    void CloseLocalFile();

    CInetFile& m_job;
    CCurlEasy m_curl;
    CFileHandle m_file;
    std::string m_strFilePath;
    // Bytes written to the local file and bytes counted (reported), 64-bit so that files beyond
    // 4 GiB are cut at the right place.
    std::uint64_t m_nWritten = 0;
    std::uint64_t m_nCounted = 0;
    EAbort m_eAbort = EAbort::None;
};

int CInetAttempt::Perform() {
    std::string strUrl;
    if (!NormaliseHttpUrl(m_job.m_strURL, strUrl)) {
        m_job.RaiseError(RESULT_BAD_URL);
    }
    m_curl.reset(curl_easy_init());
    if (!m_curl) {
        return RESULT_NET_FAILURE;
    }
    CCurlHeaders headers;
    for (const char* pszHeader : kRequestHeaders) {
        if (!headers.Append(pszHeader)) {
            return RESULT_NET_FAILURE;
        }
    }
    CURL* pCurl = m_curl.get();
    const bool bOptionsSet =
        SetCommonOptions(pCurl, strUrl) &&
        curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, headers.Get()) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &CInetAttempt::WriteCallback) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, &CInetAttempt::ProgressCallback) ==
            CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!bOptionsSet) {
        return RESULT_NET_FAILURE;
    }

    const CURLcode rc = curl_easy_perform(pCurl);
    switch (m_eAbort) {
        case EAbort::BadStatus:
            m_job.RaiseError(RESULT_HTTP_STATUS);
        case EAbort::LocalFile:
            m_job.RaiseError(RESULT_LOCAL_FILE);
        case EAbort::Cancelled:
            CloseLocalFile();
            return RESULT_CANCELLED;
        case EAbort::None:
            break;
    }
    if (rc != CURLE_OK) {
        return RESULT_NET_FAILURE;
    }
    if (!m_file) {
        // No body arrived: the status alone decides, and a 200 still leaves an empty file.
        if (ResponseStatus() != 200) {
            m_job.RaiseError(RESULT_HTTP_STATUS);
        }
        if (!OpenLocalFile()) {
            m_job.RaiseError(RESULT_LOCAL_FILE);
        }
    }
    CloseLocalFile();
    return RESULT_OK;
}

std::size_t CInetAttempt::WriteCallback(char* pData, std::size_t nSize, std::size_t nCount,
                                        void* pUser) {
    return static_cast<CInetAttempt*>(pUser)->OnBody(pData, nSize * nCount);
}

int CInetAttempt::ProgressCallback(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* pAttempt = static_cast<CInetAttempt*>(pUser);
    if (pAttempt->m_job.m_bCancel.load() && pAttempt->m_eAbort == EAbort::None) {
        // Every byte written so far has been counted: the file needs no cutting back.
        pAttempt->m_eAbort = EAbort::Cancelled;
        return 1;
    }
    return 0;
}

std::size_t CInetAttempt::OnBody(const char* pData, std::size_t nBytes) {
    // Returning less than nBytes makes libcurl end the transfer with a write error; m_eAbort
    // says why.
    if (!m_file) {
        // The body of the final response: its status is known before anything is written.
        if (ResponseStatus() != 200) {
            m_eAbort = EAbort::BadStatus;
            return 0;
        }
        if (!OpenLocalFile()) {
            m_eAbort = EAbort::LocalFile;
            return 0;
        }
    }
    if (!WriteAll(pData, nBytes)) {
        m_eAbort = EAbort::LocalFile;
        return 0;
    }
    CWnd* pWnd = m_job.m_hNotifyWnd;
    const auto nKind = static_cast<std::uint32_t>(m_job.m_nKind);
    for (std::size_t nOffset = 0; nOffset < nBytes;) {
        const std::size_t nPiece = std::min(kPieceSize, nBytes - nOffset);
        nOffset += nPiece;
        m_nCounted += nPiece;
        // Only this thread writes the count, so a plain store of the sum is enough.
        m_job.m_dwBytesDone.store(m_job.m_dwBytesDone.load(std::memory_order_relaxed) +
                                  static_cast<std::uint32_t>(nPiece));
        if (pWnd) {
            pWnd->PostDroppableMessage(WM_DOWNLOAD_PROGRESS,
                                       MAKEWPARAM(static_cast<std::uint32_t>(nPiece), nKind),
                                       reinterpret_cast<LPARAM>(&m_job));
        }
        if (m_job.m_bCancel.load()) {
            // The file keeps exactly the pieces counted.
            m_eAbort = TruncateToCounted() ? EAbort::Cancelled : EAbort::LocalFile;
            return 0;
        }
    }
    return nBytes;
}

bool CInetAttempt::OpenLocalFile() {
    m_strFilePath = m_job.m_strLocalPath;
    // Create or truncate, write only; "e" keeps the descriptor out of programs we start.
    const char* pszMode = "wbe";
    if (m_job.m_nKind == JOB_FILE) {
        m_strFilePath += kUpdateSuffix;
        // Whatever an earlier run (or anyone else) left under the download's name in the install
        // folder is removed, and the file is made afresh ("x": never through an existing name):
        // truncating in place would write through a symbolic link to a file outside the folder,
        // through a second hard link into another file, and would wait for ever on a FIFO. What
        // cannot be removed (a folder) fails to open, as the local-file error.
        DeleteFile(m_strFilePath);
        pszMode = "wbxe";
    }
    m_file.reset(std::fopen(m_strFilePath.c_str(), pszMode));
    if (!m_file) {
        return false;
    }
    // Unbuffered: each piece from libcurl goes to the file in one write.
    std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
    m_job.m_dwBytesDone = 0;
    return true;
}

bool CInetAttempt::WriteAll(const char* pData, std::size_t nBytes) {
    if (nBytes == 0) {
        return true;
    }
    const std::size_t nDone = std::fwrite(pData, 1, nBytes, m_file.get());
    m_nWritten += nDone;
    return nDone == nBytes;
}

bool CInetAttempt::TruncateToCounted() {
    if (m_nWritten == m_nCounted) {
        return true;
    }
    if (std::fflush(m_file.get()) != 0) {
        return false;
    }
    std::error_code ec;
    std::filesystem::resize_file(m_strFilePath, m_nCounted, ec);
    return !ec;
}

long CInetAttempt::ResponseStatus() const {
    long nStatus = 0;
    if (curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &nStatus) != CURLE_OK) {
        return 0;
    }
    return nStatus;
}

void CInetAttempt::CloseLocalFile() {
    if (!m_file) {
        return;
    }
    if (std::fclose(m_file.release()) != 0) {
        m_job.RaiseError(RESULT_LOCAL_FILE);
    }
}

// One attempt, with every failure folded into its result code.
int RunAttempt(CInetFile& job) {
    try {
        CInetAttempt attempt(job);
        return attempt.Perform();
    } catch (const CInetFile::CInetFileException& e) {
        return e.m_nCode;
    } catch (const std::exception&) {
        // Out of memory and the like: the attempt failed, the thread goes on.
        return RESULT_NET_FAILURE;
    }
}

}  // namespace

void CInetFile::Run() {
    int nResult = RunAttempt(*this);
    const bool bFailed = nResult != RESULT_OK && nResult != RESULT_CANCELLED;
    if (bFailed && m_nKind == JOB_SERVER_LIST) {
        m_strURL = m_strFallbackURL;
        nResult = RunAttempt(*this);
    } else if (bFailed && m_nKind == JOB_FILE && nResult == RESULT_NET_FAILURE) {
        // A file whose transfer broke off is fetched once more from the same URL.
        nResult = RunAttempt(*this);
    }
    CWnd* pWnd = m_hNotifyWnd;
    if (pWnd) {
        // The worker's last touch of the job: after this post the UI thread may destroy it.
        pWnd->PostMessage(
            WM_DOWNLOAD_DONE,
            MAKEWPARAM(static_cast<std::uint32_t>(nResult), static_cast<std::uint32_t>(m_nKind)),
            reinterpret_cast<LPARAM>(this));
    }
}
