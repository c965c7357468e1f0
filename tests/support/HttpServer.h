// CHttpServer: a small HTTP/1.1 server on 127.0.0.1 for tests, with real sockets and its own
// threads. It answers each path as told (status, body, headers, redirects, and the faults of a
// bad network: stalls, slow drips, cut connections, lying lengths), serves files from folders,
// answers 404 to anything else, and records every request.
//
// Any thread may call any member. Each connection gets its own thread and one response, then is
// closed ("Connection: close"). Stop (and the destructor) ends every connection promptly, even
// stalled ones, and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CHttpServer {
  public:
    // How to answer one path.
    struct Response {
        int nStatus = 200;
        std::string strBody;
        // Extra headers, sent as given after the server's own.
        std::vector<std::pair<std::string, std::string>> headers;
        // Say nothing at all after reading the request, until the server stops.
        bool bStall = false;
        // Send the body nDripBytes at a time, waiting dripInterval after each piece.
        std::size_t nDripBytes = 0;
        std::chrono::milliseconds dripInterval{0};
        // Close the connection once this many body bytes have been sent.
        std::optional<std::size_t> nCutAfter;
        // The Content-Length to announce instead of the body's real length.
        std::optional<std::uint64_t> nContentLength;
        // Announce no length at all: the body ends when the connection closes.
        bool bNoContentLength = false;

        static Response Ok(std::string strBody);
        static Response Status(int nStatus, std::string strBody = {});
        // A redirect to strLocation (a path of this server or a whole URL).
        static Response Redirect(std::string strLocation, int nStatus = 302);
    };

    // One request as it arrived.
    struct Request {
        std::string strMethod;
        std::string strTarget;  // path and query, as sent
        std::vector<std::pair<std::string, std::string>> headers;

        // The value of the first header of that name (case-insensitive), or empty.
        std::string Header(const std::string& strName) const;
        // How many headers of that name the request carried.
        std::size_t HeaderCount(const std::string& strName) const;
    };

    // Listens on 127.0.0.1 at nPort, or at a free port when nPort is 0.
    explicit CHttpServer(std::uint16_t nPort = 0);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // False when the port could not be bound.
    bool IsListening() const { return m_nPort != 0; }
    std::uint16_t Port() const { return m_nPort; }
    // "http://127.0.0.1:<port>" followed by strPath.
    std::string Url(const std::string& strPath) const;

    // Answers requests for exactly strPath (the query is ignored) with response.
    void SetRoute(const std::string& strPath, Response response);
    // Answers requests under strUrlPrefix with the file of that relative name in strDir
    // (percent-escapes decoded, ".." refused), 404 when there is none.
    void ServeDirectory(const std::string& strUrlPrefix, const std::string& strDir);

    // Every request so far, oldest first.
    std::vector<Request> Requests() const;
    // The requests whose path (the target without its query) is strPath.
    std::vector<Request> RequestsFor(const std::string& strPath) const;
    // Waits until at least nCount requests have arrived, at most limit; true when they have.
    bool WaitForRequests(std::size_t nCount,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Closes the port, ends every connection and joins every thread. Idempotent.
    void Stop();

  private:
    void AcceptLoop();
    void Serve(int hSocket);
    // The response for a target, or null for a file that ServeDirectory should send.
    std::shared_ptr<const Response> FindRoute(const std::string& strPath) const;
    // The file that answers strPath under a served directory, or empty.
    std::string FindFile(const std::string& strPath) const;
    void Record(Request request);

    // Constant after construction.
    std::uint16_t m_nPort = 0;
    int m_hListen = -1;
    // Becomes readable once Stop has been called; every wait of the server polls it.
    int m_hStopEvent = -1;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cvRequest;
    std::map<std::string, std::shared_ptr<const Response>> m_routes;
    std::vector<std::pair<std::string, std::string>> m_directories;  // (prefix, folder)
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;
    bool m_bStopped = false;

    std::thread m_acceptThread;
};
