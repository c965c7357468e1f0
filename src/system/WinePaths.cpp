/*
 * Builds the Wine directories from one prefix: $WINEPREFIX when set and non-empty, otherwise the
 * home directory plus "/.wine". Trailing slashes are stripped so that the fixed suffixes join with
 * exactly one separator.
 */
#include "system/WinePaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// $HOME when set and non-empty, otherwise the password entry of the real user id; empty when both
// fail, which makes the prefix "/.wine".
std::string HomeDirectory() {
    const char* pszHome = std::getenv("HOME");
    if (pszHome != nullptr && *pszHome != '\0') {
        return pszHome;
    }
    long nSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit, so 16384 bytes are used instead.
    std::vector<char> buffer(nSize > 0 ? static_cast<std::size_t>(nSize) : 16384);
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &pResult) == 0 &&
        pResult != nullptr && pResult->pw_dir != nullptr) {
        return pResult->pw_dir;
    }
    return std::string();
}

std::string WinePrefix() {
    const char* pszPrefix = std::getenv("WINEPREFIX");
    std::string strPrefix = (pszPrefix != nullptr && *pszPrefix != '\0')
                                ? std::string(pszPrefix)
                                : HomeDirectory() + "/.wine";
    // "/" alone becomes empty, so that the joins below give "/drive_c/windows".
    while (!strPrefix.empty() && strPrefix.back() == '/') {
        strPrefix.pop_back();
    }
    return strPrefix;
}

}  // namespace

std::string WineWindowsDirectory() {
    return WinePrefix() + "/drive_c/windows";
}

std::string WineSystemDirectory() {
    return WinePrefix() + "/drive_c/windows/system32";
}
