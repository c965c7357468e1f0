// Owners of libcurl's handles, and the settings every request of the download engine shares:
// URL checking, protocols, time-outs and signal handling.
//
// Any thread; each object belongs to the thread that made it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

struct CCurlEasyDeleter {
    void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
};
// One easy handle: one attempt of one transfer.
using CCurlEasy = std::unique_ptr<CURL, CCurlEasyDeleter>;

struct CCurlUrlDeleter {
    void operator()(CURLU* pUrl) const { curl_url_cleanup(pUrl); }
};
using CCurlUrl = std::unique_ptr<CURLU, CCurlUrlDeleter>;

// A list of request headers, freed with the object. The easy handle only borrows the list, so
// the list must outlive the transfer that uses it.
class CCurlHeaders {
  public:
    CCurlHeaders() = default;
    ~CCurlHeaders() { curl_slist_free_all(m_pList); }
    CCurlHeaders(const CCurlHeaders&) = delete;
    CCurlHeaders& operator=(const CCurlHeaders&) = delete;

    // Adds one "Name: value" line; false when out of memory (the list is then unchanged).
    bool Append(const char* pszHeader);
    curl_slist* Get() const { return m_pList; }

  private:
    curl_slist* m_pList = nullptr;
};

// Checks that strUrl is an absolute http or https URL and gives it back in the form sent on the
// wire (spaces and bytes outside ASCII percent-encoded). False for any other scheme or a URL that
// does not parse.
bool NormaliseHttpUrl(const std::string& strUrl, std::string& strNormalised);

// Applies what every request of ours shares: the URL, no signals, http and https only (also for
// redirects), the connect time-out and the stall limit (less than 1 byte per second for 60 s).
// False when libcurl refuses an option.
bool SetCommonOptions(CURL* pCurl, const std::string& strUrl);
