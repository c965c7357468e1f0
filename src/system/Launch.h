// Starting programs and documents: detached, never waited for, no zombie left.
//
// A bare name is looked up in the current directory first, then on PATH. The parameter text is
// split into arguments by the Windows command-line rules. A native executable (ELF, "#!") runs
// directly; a PE file, and "regsvr32", through wine when wine is on PATH; any other document
// through xdg-open. A start that cannot be made returns false.
//
// Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Starts strFile with the parameter text; the verb ("", "open") is accepted and does not change
// what is done. True when a process was started.
bool ShellExecute(const std::string& strFile, const std::string& strParameters,
                  const std::string& strVerb);
// Starts the program at strPath with no arguments; true when a process was started.
bool StartProcess(const std::string& strPath);
// The name Wine gives an absolute path of ours: the same file on its Z: drive ("/a/b" gives
// "Z:\a\b").
std::string WinePathOf(const std::string& strPath);
// Splits a parameter text as Windows programs split their command line (CommandLineToArgvW's
// rules for the arguments after the program name).
std::vector<std::string> SplitCommandLine(std::string_view text);
