/*
 * Decides whether a graphical display is reachable. A non-empty WAYLAND_DISPLAY is enough.
 * Otherwise DISPLAY is split into host and number: a remote host is accepted without a connection,
 * and a local number is checked by connecting to its X socket.
 */
#include "system/Display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/UniqueFd.h"

namespace {

// Connects to a local X server's socket, in the abstract namespace or on the file system.
bool CanConnectLocal(const std::string& strNumber) {
    const std::string strPath = "/tmp/.X11-unix/X" + strNumber;
    for (const bool bAbstract : {true, false}) {
        CUniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.IsValid()) {
            return false;
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // An abstract name starts with a zero byte, which the zero-initialized addr already holds;
        // the length counts that byte but no terminator.
        const std::size_t nOffset = bAbstract ? 1 : 0;
        std::memcpy(addr.sun_path + nOffset, strPath.data(), strPath.size());
        const auto nLength =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nOffset + strPath.size());
        if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), nLength) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsDisplayReachable() {
    if (const char* szWayland = std::getenv("WAYLAND_DISPLAY"); szWayland && *szWayland) {
        return true;
    }
    const char* szDisplay = std::getenv("DISPLAY");
    if (!szDisplay || !*szDisplay) {
        return false;
    }
    // [host]:number[.screen]
    const std::string strDisplay = szDisplay;
    const std::size_t nColon = strDisplay.rfind(':');
    if (nColon == std::string::npos) {
        return false;
    }
    const std::string strHost = strDisplay.substr(0, nColon);
    std::string strNumber = strDisplay.substr(nColon + 1);
    // For example ":1.0" gives an empty host and number "1", so /tmp/.X11-unix/X1 is tried.
    strNumber = strNumber.substr(0, strNumber.find('.'));
    if (strNumber.empty() || strNumber.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // "unix" names the local socket, like an empty host.
    if (!strHost.empty() && strHost != "unix") {
        return true;
    }
    return CanConnectLocal(strNumber);
}
