// pellwick-publish: turns a release folder into what a distribution server offers the updater,
// the manifest (one File entry per file, with digest, size, version, time and download URL) and,
// when asked, the server list. Publish does the work from a set of options; PublishMain is the
// command line around it.
//
// One call at a time per process: PublishMain parses with getopt_long, whose state is global.
// Publish keeps no state of its own between calls.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "PublishFormat.h"

// Exit codes of the tool; also the codes of CPublishResult.
enum : int {
    PUBLISH_OK = 0,
    PUBLISH_FAILED = 1,  // the work could not be done (a file, a folder, an output)
    PUBLISH_USAGE = 2,   // the command line or an option's value is wrong
};

inline constexpr const char kPublishToolName[] = "pellwick-publish";

// Files matching the pattern run after they are installed, with these parameters.
struct CRunRule {
    std::string m_strPattern;
    std::string m_strParams;
};

// What to publish. Patterns are fnmatch globs matched against the whole relative path with "/"
// between folders ("*" also matches "/"); a pattern that matches a folder leaves out all of it
// when it is an exclude pattern.
struct CPublishOptions {
    std::string m_strReleaseDir;
    std::string m_strBaseURL;                  // the URL under which the release folder is served
    std::string m_strManifestPath;             // the manifest to write
    std::string m_strProductName;              // empty: the release folder's own name
    std::vector<CRunRule> m_vecRun;            // Execute YES; the first matching rule's parameters
    std::vector<std::string> m_vecRegister;    // Register YES
    std::vector<std::string> m_vecWindowsDir;  // InstallDir WINDOWSDIR
    std::vector<std::string> m_vecSystemDir;   // InstallDir SYSTEMDIR
    std::vector<std::string> m_vecExclude;     // left out of the manifest
    std::string m_strServerListPath;           // empty: no server list
    std::vector<CServerPair> m_vecServers;     // its entries, in order
    bool m_bVerbose = false;                   // one progress line per file
};

struct CPublishResult {
    int m_nCode = PUBLISH_OK;
    std::string m_strMessage;  // why it failed; empty on success
    std::uint32_t m_nFiles = 0;
    std::uint64_t m_nBytes = 0;
};

// Writes the manifest, and the server list when one is asked for. Progress lines (m_bVerbose)
// and warnings (a pattern that matches no file) go to log. On failure nothing is written and
// existing output files stay as they were.
CPublishResult Publish(const CPublishOptions& options, std::ostream& log);

// The whole tool: parses the command line, runs Publish, prints the one-line summary (or the
// help, or the version) to out and every message to err; returns the exit code.
int PublishMain(int argc, char* argv[], std::ostream& out, std::ostream& err);
