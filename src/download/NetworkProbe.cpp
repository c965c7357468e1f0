#include "download/NetworkProbe.h"

#include "BuildSettings.h"
#include "download/CurlHandles.h"

namespace {

constexpr const char kProbeAgent[] = "InetURL:/1.0 ";
// Nothing may come from a cache: the host itself must answer.
constexpr const char* kProbeHeaders[] = {
    "Cache-Control: no-cache",
    "Pragma: no-cache",
};

// Stops the transfer at the blank line that ends a response's headers: the probe never reads a
// body. libcurl reports the stop as a write error; the status already read is what counts.
std::size_t OnProbeHeader(char*, std::size_t nSize, std::size_t nCount, void*) {
    const std::size_t nBytes = nSize * nCount;
    return nBytes <= 2 ? 0 : nBytes;
}

// Never called for a body (the header callback stops first); refuses anything that does come.
std::size_t OnProbeBody(char*, std::size_t, std::size_t, void*) {
    return 0;
}

}  // namespace

bool IsNetworkReachable() {
    return IsUrlReachable(pellwick::kDefaultServerListUrl);
}

bool IsUrlReachable(const std::string& strUrl) {
    std::string strNormalised;
    if (!NormaliseHttpUrl(strUrl, strNormalised)) {
        return false;
    }
    const CCurlEasy curl(curl_easy_init());
    if (!curl) {
        return false;
    }
    CCurlHeaders headers;
    for (const char* pszHeader : kProbeHeaders) {
        if (!headers.Append(pszHeader)) {
            return false;
        }
    }
    CURL* pCurl = curl.get();
    const bool bOptionsSet =
        SetCommonOptions(pCurl, strNormalised) &&
        curl_easy_setopt(pCurl, CURLOPT_USERAGENT, kProbeAgent) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_HTTPHEADER, headers.Get()) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_HEADERFUNCTION, &OnProbeHeader) == CURLE_OK &&
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, &OnProbeBody) == CURLE_OK;
    if (!bOptionsSet) {
        return false;
    }
    curl_easy_perform(pCurl);
    // Any HTTP response, whatever its status, means the host answered.
    long nStatus = 0;
    return curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &nStatus) == CURLE_OK && nStatus > 0;
}
