// Where the Windows directory and the system directory of the Windows programs the updater serves
// live on this machine: inside the Wine prefix, $WINEPREFIX (default ~/.wine).
//
// Any thread; reads the environment, which nobody changes while the updater runs.
#pragma once

#include <string>

// $WINEPREFIX/drive_c/windows, without a trailing separator.
std::string WineWindowsDirectory();
// $WINEPREFIX/drive_c/windows/system32, without a trailing separator.
std::string WineSystemDirectory();
