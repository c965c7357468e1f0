// Running the real PellwickClient.exe in a scratch install folder, the way a player's machine
// runs it: the launcher and its four sibling programs are small scripts that report their start
// (name and arguments) through a FIFO the test reads.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"

class CClientInstall {
  public:
    // A fresh folder with a copy of the updater and the five fake programs.
    CClientInstall();
    ~CClientInstall();
    CClientInstall(const CClientInstall&) = delete;
    CClientInstall& operator=(const CClientInstall&) = delete;

    const CTempDir& Dir() const { return m_dir; }
    std::string Path(const std::string& strName) const { return m_dir / strName; }
    const std::string& TempDir() const { return m_tmp.Path(); }

    struct Result {
        int nExitCode = -1;     // -1: killed or did not end in time
        int nSignal = 0;        // the signal that ended it, if one did
        std::string strStderr;  // what it printed (log lines in console mode)
    };
    // Runs the updater (strExe, default the copy in the folder) with the arguments, in console
    // mode, from the folder, with TMPDIR pointing at TempDir(); waits at most limit.
    Result Run(const std::vector<std::string>& args, const std::string& strExe = {},
               std::chrono::seconds limit = std::chrono::seconds(60)) const;

    // The starts reported so far ("Tolvane.exe auto", "qarv1.exe", ...), waiting at most limit
    // for at least nCount of them.
    std::vector<std::string> WaitForStarts(
        std::size_t nCount, std::chrono::milliseconds limit = std::chrono::seconds(20));

  private:
    CTempDir m_dir;
    CTempDir m_tmp;
    std::string m_strFifo;
    int m_hFifo = -1;
    std::vector<std::string> m_starts;
    std::string m_strPartial;
};
