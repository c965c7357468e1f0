// Helpers shared by the benchmark programs: clocks and medians, a child process run with its
// time and peak memory (the reference tools, the updater itself), scratch folders, files of
// pseudo-random bytes whose digest is known as they are written, and manifests describing them.
//
// Each benchmark program is single-threaded where it uses these; nothing here is shared between
// threads. A benchmark prints its details on stderr and exactly one summary line on stdout, so
// children started here never write to stdout.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "manifest/UpdateFile.h"

using CBenchClock = std::chrono::steady_clock;

double Seconds(CBenchClock::duration d);
// User plus system time of a resource record.
double CpuSeconds(const struct rusage& ru);
double Median(std::vector<double> v);
double MiB(std::uint64_t nBytes);
// Equal when ASCII letters are folded (digests in either case).
bool EqualsNoCase(const std::string& a, const std::string& b);

// A count or size: digits, then optionally K, M or G for 2^10, 2^20 or 2^30.
std::uint64_t ParseSize(const std::string& strValue);

// "--name value" pairs of a benchmark's command line. Unknown names are an error, so that a typo
// in scripts/bench does not silently measure the default.
class CBenchArgs {
  public:
    // Parses argv; the names in vecKnown are the only ones accepted. False (with a message on
    // stderr) on anything else.
    bool Parse(int argc, char** argv, const std::vector<std::string>& vecKnown);
    std::string GetString(const std::string& strName, const std::string& strDefault) const;
    // A count or size (ParseSize).
    std::uint64_t GetSize(const std::string& strName, std::uint64_t nDefault) const;

  private:
    std::map<std::string, std::string> m_mapValues;
};

// How RunChild starts a program.
struct CChildOptions {
    std::string m_strDir;                  // working directory; empty: ours
    std::vector<std::string> m_vecSetEnv;  // NAME=VALUE, added to or replacing ours
    std::vector<std::string> m_vecUnsetEnv;
    std::string m_strStderrPath;    // empty: our stderr
    bool m_bCaptureStdout = false;  // otherwise stdout goes to /dev/null
};

// What came of a child process.
struct CChildResult {
    bool m_bExited = false;  // started, and ended by exit (not by a signal)
    int m_nExitCode = -1;
    double m_dSeconds = 0;     // wall time from the start to the end
    double m_dCpuSeconds = 0;  // its user plus system time
    long m_nMaxRssKib = 0;     // its peak resident memory
    std::string m_strStdout;   // when captured

    bool Succeeded() const { return m_bExited && m_nExitCode == 0; }
};

// Runs a program (looked up on PATH) to its end. Waits for it with wait4, so the time and the
// memory are the child's own.
CChildResult RunChild(const std::vector<std::string>& args, const CChildOptions& options = {});

// A new folder under $TMPDIR (default /tmp), removed with all it holds by the destructor.
class CScratchDir {
  public:
    explicit CScratchDir(const std::string& strName);
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    bool IsValid() const { return !m_strPath.empty(); }
    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }

  private:
    std::string m_strPath;
};

// True when the folder's file system has nBytes free; says so on stderr otherwise.
bool HasFreeSpace(const std::string& strDir, std::uint64_t nBytes);
// Creates the folder and its missing parents.
bool MakeDirectories(const std::string& strDir);

// Writes nSize pseudo-random bytes (a stream fixed by nSeed) to a new or truncated file, hashing
// them on the way: strMd5 receives their digest in upper case, as manifests carry it.
bool WriteRandomFile(const std::string& strPath, std::uint64_t nSize, std::uint64_t nSeed,
                     std::string& strMd5);

// The relative path of the nIndex-th generated file: "dNNN/fNNNNN.bin", 100 files per folder.
std::string GeneratedRelPath(std::uint64_t nIndex);

// A manifest entry for the file at strRelPath ("/"-separated, relative to the updater's folder),
// as the publishing tool makes it: LocalPath with "\" between folders, FileName, and the rest.
CUpdateFile MakeManifestEntry(const std::string& strRelPath, std::uint64_t nLength,
                              const std::string& strMd5, const FILETIME& ftDate,
                              const std::string& strURL);
// Writes the manifest document of the entries; false (with a message on stderr) on failure.
bool WriteManifest(const std::string& strPath, const std::vector<CUpdateFile>& vecEntries);
// Writes a whole file; false on failure.
bool WriteTextFile(const std::string& strPath, const std::string& strText);
// The whole content of a file; empty when it cannot be read.
std::string ReadTextFile(const std::string& strPath);
