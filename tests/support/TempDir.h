// CTempDir: a fresh directory under $TMPDIR for one test, removed with everything in it at the end.
#pragma once

#include <string>

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Path of a name inside the directory.
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }
    // Writes a file (creating its parent directories); returns its path.
    std::string Write(const std::string& strName, const std::string& strContent) const;

private:
    std::string m_strPath;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);
