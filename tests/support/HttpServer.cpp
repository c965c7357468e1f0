/*
 * A loopback HTTP server for tests that answers each connection on its own thread with one
 * response and then closes it. The constructor binds a port, reads back the number actually bound
 * and starts AcceptLoop. Each accepted socket goes to Serve, which reads one request and records
 * it for Requests, RequestsFor and WaitForRequests. It then answers from a route set by SetRoute,
 * else from a file under a ServeDirectory prefix, else with 404. Routes, directories, requests,
 * connection threads and the stopped flag are shared under m_mutex. The eventfd that Stop writes
 * ends every wait, so Stop can join all threads.
 */
#include "support/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Largest request head the server reads.
constexpr std::size_t kMaxHeadSize = 64 * 1024;
// This is the answer to a request that cannot be parsed. Senders pass sizeof - 1 so the array's
// terminating NUL is not sent.
constexpr const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Owns one file descriptor.
class CFd {
  public:
    // -1 means no descriptor; the destructor closes only a valid one.
    explicit CFd(int hFd = -1) : m_hFd(hFd) {}
    ~CFd() {
        if (m_hFd >= 0) {
            close(m_hFd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_hFd; }

  private:
    int m_hFd;
};

// Only ASCII letters are compared without regard to case; every other byte must match exactly.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto Lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return Lower(x) == Lower(y);
           });
}

// Blanks and tabs are stripped from the front, and blanks, tabs and CR from the end. That removes
// the CR left on the request line after the split at LF.
std::string Trim(const std::string& str) {
    const auto nBegin = str.find_first_not_of(" \t");
    if (nBegin == std::string::npos) {
        return {};
    }
    return str.substr(nBegin, str.find_last_not_of(" \t\r") - nBegin + 1);
}

// A header's value as sent: without the blanks after the colon and the line's CR, but with any
// trailing blanks (tests check values such as an agent name that ends in a blank).
std::string ValueOf(const std::string& str) {
    // For example, " agent \r" gives "agent ". The early return for an all-blank value also
    // ensures back() is never called on an empty string.
    const auto nBegin = str.find_first_not_of(" \t");
    if (nBegin == std::string::npos) {
        return {};
    }
    const std::size_t nEnd = str.back() == '\r' ? str.size() - 1 : str.size();
    return str.substr(nBegin, nEnd - nBegin);
}

// This is used only in the status line; any code not listed gets the phrase "Status".
const char* ReasonPhrase(int nStatus) {
    switch (nStatus) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Waits until the socket is ready for events or the server stops; false on stop or error.
bool WaitReady(int hSocket, short nEvents, int hStop) {
    // The wait has no timeout and is retried on EINTR. The stop event wins even when the socket is
    // ready too. An error or hang-up on the socket also counts as ready, and the send or recv that
    // follows then reports it.
    for (;;) {
        pollfd fds[2] = {{hSocket, nEvents, 0}, {hStop, POLLIN, 0}};
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || fds[1].revents != 0) {
            return false;
        }
        return fds[0].revents != 0;
    }
}

// Waits nMs milliseconds (-1: for ever) unless the server stops first; true when it stopped.
bool WaitForStop(int hStop, int nMs) {
    // The event is never read, so once Stop writes it, it stays readable and every later wait
    // returns at once.
    pollfd fd = {hStop, POLLIN, 0};
    int n;
    while ((n = poll(&fd, 1, nMs)) < 0 && errno == EINTR) {
    }
    // n is 1 when the event is readable and 0 when the time ran out. A poll failure other than
    // EINTR also counts as stopped.
    return n != 0;
}

bool SendAll(int hSocket, const char* pData, std::size_t nBytes, int hStop) {
    while (nBytes > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t n = send(hSocket, pData, nBytes, MSG_NOSIGNAL);
        if (n > 0) {
            pData += n;
            nBytes -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(hSocket, POLLOUT, hStop)) {
                return false;
            }
        } else {
            // A return of 0, or any other error, ends the send.
            return false;
        }
    }
    return true;
}

// Receives more bytes into str; false when the peer closed, on error, or when the server stops.
bool ReceiveMore(int hSocket, std::string& str, int hStop) {
    char buffer[16 * 1024];
    for (;;) {
        // The function returns after the first chunk that arrives; callers loop until they have
        // what they need.
        const ssize_t n = recv(hSocket, buffer, sizeof(buffer), 0);
        if (n > 0) {
            str.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(hSocket, POLLIN, hStop)) {
            return false;
        }
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; false for a broken escape.
bool PercentDecode(const std::string& str, std::string& strOut) {
    strOut.clear();
    for (std::size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '%') {
            strOut += str[i];
            continue;
        }
        // An escape needs two hex digits after '%'. For example, "a%2" fails because i + 2 equals
        // the size.
        if (i + 2 >= str.size() || HexValue(str[i + 1]) < 0 || HexValue(str[i + 2]) < 0) {
            return false;
        }
        strOut += static_cast<char>(HexValue(str[i + 1]) * 16 + HexValue(str[i + 2]));
        i += 2;
    }
    return true;
}

// Parses the request line and headers of head (without the blank line).
bool ParseHead(const std::string& strHead, CHttpServer::Request& request) {
    // The request line runs to the first LF; a head without any LF is a request line with no
    // headers.
    std::size_t nPos = strHead.find('\n');
    const std::string strLine = Trim(strHead.substr(0, nPos));
    const auto nSpace1 = strLine.find(' ');
    // The second space is searched for after the first, so "GET /" without a version fails.
    const auto nSpace2 = strLine.find(' ', nSpace1 == std::string::npos ? 0 : nSpace1 + 1);
    if (nSpace1 == std::string::npos || nSpace2 == std::string::npos) {
        return false;
    }
    request.strMethod = strLine.substr(0, nSpace1);
    request.strTarget = strLine.substr(nSpace1 + 1, nSpace2 - nSpace1 - 1);
    // Each pass takes the text after the current LF up to the next one; for the last header nNext
    // is npos, and substr clamps the length to the end. Lines without a colon are skipped. Names
    // keep their case and order, and repeated names are all kept.
    while (nPos != std::string::npos) {
        const std::size_t nNext = strHead.find('\n', nPos + 1);
        const std::string strHeader = strHead.substr(nPos + 1, nNext - nPos - 1);
        nPos = nNext;
        const auto nColon = strHeader.find(':');
        if (nColon != std::string::npos) {
            request.headers.emplace_back(strHeader.substr(0, nColon),
                                         ValueOf(strHeader.substr(nColon + 1)));
        }
    }
    return true;
}

// The query is dropped, so "/a?b=1" gives "/a". Without a '?', find gives npos and the whole
// target is kept.
std::string PathOf(const std::string& strTarget) {
    return strTarget.substr(0, strTarget.find('?'));
}

// Reads one request: its head and any body, which is dropped (so that closing the socket does not
// reset the connection). False when there is nothing to answer; a malformed request has had its
// 400 already.
bool ReadRequest(int hSocket, int hStop, CHttpServer::Request& request) {
    std::string strData;
    std::size_t nHeadEnd;
    while ((nHeadEnd = strData.find("\r\n\r\n")) == std::string::npos) {
        // Whatever does not start like a request line (a TLS greeting, say) gets a 400 at once
        // rather than a wait for a blank line that never comes.
        if (!strData.empty() && (strData[0] < 'A' || strData[0] > 'Z')) {
            SendAll(hSocket, kBadRequest, sizeof(kBadRequest) - 1, hStop);
            return false;
        }
        // The size check comes before each receive, so the head can exceed kMaxHeadSize by up to
        // one 16 KiB chunk before giving up. Giving up, a closed peer or a stop all end the read
        // without an answer.
        if (strData.size() > kMaxHeadSize || !ReceiveMore(hSocket, strData, hStop)) {
            return false;
        }
    }
    std::size_t nBodyLength = 0;
    const bool bParsed = ParseHead(strData.substr(0, nHeadEnd), request);
    // A missing Content-Length means no body. from_chars only needs leading digits, so "12x" reads
    // as 12, while a value that does not start with a digit gets 400.
    const std::string strLength = request.Header("Content-Length");
    if (!bParsed ||
        (!strLength.empty() &&
         std::from_chars(strLength.data(), strLength.data() + strLength.size(), nBodyLength).ec !=
             std::errc())) {
        SendAll(hSocket, kBadRequest, sizeof(kBadRequest) - 1, hStop);
        return false;
    }
    // The body starts after the 4 bytes of CR LF CR LF. For example, a head ending at offset 100
    // with Content-Length 10 needs 114 bytes in all.
    while (strData.size() < nHeadEnd + 4 + nBodyLength) {
        if (!ReceiveMore(hSocket, strData, hStop)) {
            return false;
        }
    }
    return true;
}

// Answers with a whole file, sent by the kernel straight from the page cache.
void SendFile(int hSocket, int hStop, int hFile, bool bHead) {
    // The size comes from fstat, so Content-Length matches what sendfile then sends. A HEAD
    // request gets the head alone.
    struct stat st {};
    if (fstat(hFile, &st) != 0) {
        return;
    }
    const std::string strHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
    if (!SendAll(hSocket, strHead.data(), strHead.size(), hStop) || bHead) {
        return;
    }
    // sendfile moves nOffset forward itself, so after a partial send the loop goes on from where
    // it stopped.
    off_t nOffset = 0;
    while (nOffset < st.st_size) {
        const ssize_t n =
            sendfile(hSocket, hFile, &nOffset, static_cast<std::size_t>(st.st_size - nOffset));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(hSocket, POLLOUT, hStop)) {
                return;
            }
        } else if (n <= 0 && errno != EINTR) {
            return;
        }
    }
}

// Answers as the response says, faults included.
void SendResponse(int hSocket, int hStop, const CHttpServer::Response& response, bool bHead) {
    // A stalled response sends nothing and holds the connection open until Stop.
    if (response.bStall) {
        WaitForStop(hStop, -1);
        return;
    }
    std::string strHead = "HTTP/1.1 " + std::to_string(response.nStatus) + " " +
                          ReasonPhrase(response.nStatus) + "\r\n";
    // Content-Length can be left out, or set from nContentLength, which need not match the body
    // actually sent.
    if (!response.bNoContentLength) {
        strHead += "Content-Length: " +
                   std::to_string(response.nContentLength.value_or(response.strBody.size())) +
                   "\r\n";
    }
    strHead += "Connection: close\r\n";
    for (const auto& [strName, strValue] : response.headers) {
        strHead += strName + ": " + strValue + "\r\n";
    }
    strHead += "\r\n";
    if (!SendAll(hSocket, strHead.data(), strHead.size(), hStop) || bHead) {
        return;
    }
    // nCutAfter sends only the first bytes while the head still announces the whole body. For
    // example, a 10-byte body with nCutAfter 4 sends 4 bytes after a Content-Length of 10.
    const std::size_t nBody =
        std::min(response.strBody.size(), response.nCutAfter.value_or(response.strBody.size()));
    // With nDripBytes set, the body goes in pieces with a dripInterval wait between them: 10 bytes
    // with nDripBytes 4 go as 4, 4 and 2 with two waits. A stop during a wait ends the answer. An
    // empty body sends nothing after the head.
    const std::size_t nPiece = response.nDripBytes > 0 ? response.nDripBytes : nBody;
    for (std::size_t nSent = 0; nSent < nBody;) {
        const std::size_t n = std::min(nPiece, nBody - nSent);
        if (!SendAll(hSocket, response.strBody.data() + nSent, n, hStop)) {
            return;
        }
        nSent += n;
        if (response.nDripBytes > 0 && nSent < nBody &&
            WaitForStop(hStop, static_cast<int>(response.dripInterval.count()))) {
            return;
        }
    }
}

}  // namespace

CHttpServer::Response CHttpServer::Response::Ok(std::string strBody) {
    Response response;
    response.strBody = std::move(strBody);
    return response;
}

CHttpServer::Response CHttpServer::Response::Status(int nStatus, std::string strBody) {
    Response response;
    response.nStatus = nStatus;
    response.strBody = std::move(strBody);
    return response;
}

// A redirect carries no body, only the Location header.
CHttpServer::Response CHttpServer::Response::Redirect(std::string strLocation, int nStatus) {
    Response response;
    response.nStatus = nStatus;
    response.headers.emplace_back("Location", std::move(strLocation));
    return response;
}

// The first header with a matching name is returned, whatever its case. The result is empty when
// the header is absent, so absence and an empty value look the same.
std::string CHttpServer::Request::Header(const std::string& strName) const {
    for (const auto& [strKey, strValue] : headers) {
        if (EqualsNoCase(strKey, strName)) {
            return strValue;
        }
    }
    return {};
}

// Every header with the name is counted, repeats included.
std::size_t CHttpServer::Request::HeaderCount(const std::string& strName) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& header) { return EqualsNoCase(header.first, strName); }));
}

// If the eventfd, socket, bind, listen or getsockname fails, the constructor returns before
// starting a thread, so Stop has nothing to join.
CHttpServer::CHttpServer(std::uint16_t nPort) {
    m_hStopEvent = eventfd(0, EFD_CLOEXEC);
    m_hListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_hStopEvent < 0 || m_hListen < 0) {
        return;
    }
    const int nOne = 1;
    // SO_REUSEADDR lets a port be bound again soon after an earlier server closed it.
    setsockopt(m_hListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    if (bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_hListen, 64) != 0 ||
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0) {
        return;
    }
    // getsockname gives the port actually bound, which differs from nPort when nPort is 0 and the
    // system picks one.
    m_nPort = ntohs(addr.sin_port);
    // The thread starts last, once the listening socket and m_nPort are ready.
    m_acceptThread = std::thread(&CHttpServer::AcceptLoop, this);
}

CHttpServer::~CHttpServer() {
    // Stop joins every thread before the descriptors they poll are closed below.
    Stop();
    if (m_hListen >= 0) {
        close(m_hListen);
    }
    if (m_hStopEvent >= 0) {
        close(m_hStopEvent);
    }
}

std::string CHttpServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
}

void CHttpServer::SetRoute(const std::string& strPath, Response response) {
    std::lock_guard lock(m_mutex);
    // Routes are held as shared pointers to const, so a connection keeps its response alive even
    // if SetRoute replaces the route meanwhile. Setting the same path again replaces its response.
    m_routes[strPath] = std::make_shared<const Response>(std::move(response));
}

// Directories are tried in the order they were added.
void CHttpServer::ServeDirectory(const std::string& strUrlPrefix, const std::string& strDir) {
    std::lock_guard lock(m_mutex);
    m_directories.emplace_back(strUrlPrefix, strDir);
}

std::vector<CHttpServer::Request> CHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Requests are matched on the path without the query string.
std::vector<CHttpServer::Request> CHttpServer::RequestsFor(const std::string& strPath) const {
    std::vector<Request> requests;
    std::lock_guard lock(m_mutex);
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(requests),
                 [&](const Request& request) { return PathOf(request.strTarget) == strPath; });
    return requests;
}

// The result is false if fewer than nCount requests were recorded within limit; Record notifies
// after each one.
bool CHttpServer::WaitForRequests(std::size_t nCount, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_cvRequest.wait_for(lock, limit, [&] { return m_requests.size() >= nCount; });
}

void CHttpServer::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // A second call, such as the destructor's after an explicit Stop, returns here at once.
        if (m_bStopped) {
            return;
        }
        m_bStopped = true;
    }
    if (m_hStopEvent >= 0) {
        // Writing the eventfd wakes the accept loop and every connection waiting in poll.
        const std::uint64_t nOne = 1;
        [[maybe_unused]] const ssize_t n = write(m_hStopEvent, &nOne, sizeof(nOne));
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    // The accept loop has ended, so no connection is added any more.
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // The threads are swapped out under the lock and joined outside it. A Serve thread that
        // still needs the lock in Record or FindRoute can then finish instead of blocking the
        // join.
        connections.swap(m_connections);
    }
    for (std::thread& connection : connections) {
        connection.join();
    }
}

void CHttpServer::AcceptLoop() {
    // The loop ends when the stop event fires or poll fails. A failed accept just goes back to
    // waiting.
    while (WaitReady(m_hListen, POLLIN, m_hStopEvent)) {
        const int hSocket = accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (hSocket < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        // There is one thread per connection, kept until Stop joins it; Serve takes over the
        // socket and closes it.
        m_connections.emplace_back(&CHttpServer::Serve, this, hSocket);
    }
}

std::shared_ptr<const CHttpServer::Response> CHttpServer::FindRoute(
    const std::string& strPath) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_routes.find(strPath);
    return it == m_routes.end() ? nullptr : it->second;
}

std::string CHttpServer::FindFile(const std::string& strPath) const {
    std::vector<std::pair<std::string, std::string>> directories;
    {
        std::lock_guard lock(m_mutex);
        // The list is copied under the lock, so the decoding and stat calls below run without
        // holding it.
        directories = m_directories;
    }
    for (const auto& [strPrefix, strDir] : directories) {
        std::string strName;
        // The path must start with the prefix, and the rest is percent-decoded. For example,
        // prefix "/files/" and path "/files/a%20b" give the name "a b" under strDir.
        if (strPath.compare(0, strPrefix.size(), strPrefix) != 0 ||
            !PercentDecode(strPath.substr(strPrefix.size()), strName)) {
            continue;
        }
        // Wrapping the name in slashes lets one search find ".." as the whole name, at its start,
        // middle or end: "../x" becomes "/../x/". A decoded NUL is refused because c_str would cut
        // the name at it.
        const std::string strWrapped = "/" + strName + "/";
        if (strName.empty() || strWrapped.find("/../") != std::string::npos ||
            strName.find('\0') != std::string::npos) {
            continue;
        }
        const std::string strFile = strDir + "/" + strName;
        struct stat st {};
        // Only regular files are served; anything else falls through to the next directory and
        // finally to 404.
        if (stat(strFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return strFile;
        }
    }
    return {};
}

// notify_all comes after the lock is released and wakes every WaitForRequests caller.
void CHttpServer::Record(Request request) {
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_cvRequest.notify_all();
}

// CFd closes the socket on every return.
void CHttpServer::Serve(int hSocket) {
    const CFd socket(hSocket);
    Request request;
    // A request is recorded only once its whole head and body have been read; a malformed one gets
    // 400 and is not recorded.
    if (!ReadRequest(hSocket, m_hStopEvent, request)) {
        return;
    }
    const std::string strPath = PathOf(request.strTarget);
    const bool bHead = request.strMethod == "HEAD";
    // The request is recorded before the answer, so a test sees it even while a stalled or
    // dripping response is still going.
    Record(std::move(request));

    // Routes take precedence over served directories.
    if (const std::shared_ptr<const Response> response = FindRoute(strPath)) {
        SendResponse(hSocket, m_hStopEvent, *response, bHead);
        return;
    }
    const std::string strFile = FindFile(strPath);
    // CFd closes the file after sending; a failed open falls through to 404.
    const CFd file(strFile.empty() ? -1 : open(strFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() >= 0) {
        SendFile(hSocket, m_hStopEvent, file.Get(), bHead);
        return;
    }
    SendResponse(hSocket, m_hStopEvent, Response::Status(404, "Not Found"), bHead);
}
