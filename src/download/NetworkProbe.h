// The network reachability probe: one uncached GET of a URL with the agent "InetURL:/1.0 ",
// headers only, no body read. True when any HTTP response arrived, false when none did.
//
// Any thread; blocks for at most the connect and response time-outs.
#pragma once

#include <string>

// Probes the built-in default server-list URL.
bool IsNetworkReachable();
// Probes the given URL.
bool IsUrlReachable(const std::string& strUrl);
