// ReadServerList: reads a server-list file into a CServers.
//
// The file: one server per line, "name|manifest URL", in the build's ANSI code page. A line ends
// at LF (CR LF counts as one end); a 0x1A byte ends the file. White space at both ends of the
// line, of the name and of the URL is removed; lines without a bar after their first character,
// or with an empty name or URL, are skipped.
//
// Any thread (the session reads on the UI thread).
#pragma once

#include <cstdint>
#include <string>

class CServers;

// The result when the file cannot be opened.
inline constexpr std::uint32_t SERVER_LIST_NOT_OPENED = 0xFFFFFFFFu;

// Returns the number of entries added, or SERVER_LIST_NOT_OPENED.
std::uint32_t ReadServerList(const std::string& strPath, CServers& servers);
