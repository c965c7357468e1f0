/*
 * Implements the header list, the URL check and the shared options of libcurl easy handles. The
 * URL handle and the strings libcurl hands out are held in unique_ptr owners, so every early
 * return frees them.
 */
#include "download/CurlHandles.h"

namespace {

// Seconds to wait for a connection, and the stall limit: a transfer moving less than
// kLowSpeedBytes per second for kLowSpeedSeconds fails.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;

// Strings from curl_url_get must be freed with curl_free.
struct CCurlStringDeleter {
    void operator()(char* psz) const { curl_free(psz); }
};
using CCurlString = std::unique_ptr<char, CCurlStringDeleter>;

}  // namespace

bool CCurlHeaders::Append(const char* pszHeader) {
    // On failure curl_slist_append returns null and leaves the old list as it was, so m_pList
    // changes only on success.
    curl_slist* pList = curl_slist_append(m_pList, pszHeader);
    if (!pList) {
        return false;
    }
    m_pList = pList;
    return true;
}

bool NormaliseHttpUrl(const std::string& strUrl, std::string& strNormalised) {
    // No default or guessed scheme is allowed, so a URL without a scheme, such as "host/list.txt",
    // fails here.
    CCurlUrl url(curl_url());
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, strUrl.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return false;
    }
    char* pszScheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &pszScheme, 0) != CURLUE_OK) {
        return false;
    }
    const CCurlString scheme(pszScheme);
    const std::string strScheme = scheme.get();
    // Any other scheme that parses, such as ftp or file, is refused.
    if (strScheme != "http" && strScheme != "https") {
        return false;
    }
    char* pszUrl = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &pszUrl, 0) != CURLUE_OK) {
        return false;
    }
    const CCurlString normalised(pszUrl);
    // strNormalised is written only on success.
    strNormalised = normalised.get();
    return true;
}

bool SetCommonOptions(CURL* pCurl, const std::string& strUrl) {
    // The && chain stops at the first option libcurl refuses, leaving the later ones unset.
    // NOSIGNAL keeps libcurl's time-outs off signals, as threads require.
    return curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str()) == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK &&
           curl_easy_setopt(pCurl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
}
