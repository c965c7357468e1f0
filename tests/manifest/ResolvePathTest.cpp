// Local paths of manifest entries: the base directory that InstallDir selects, LocalPath and
// FileName joined with "/", and the base directories of the default collection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "manifest/UpdateFiles.h"

namespace {

// The base is chosen by an exact match of InstallDir without letter case. Anything else, including
// a trailing space or "SYSTEM", falls back to the first base. Backslashes in LocalPath and
// FileName become "/". The parts are joined with "/" without merging repeats, and an empty
// LocalPath adds no part. For example, "data\\maps\\" with "a.dat" gives
// "/opt/game/data/maps//a.dat".
TEST(ResolvePathTest, JoinsBaseLocalPathAndFileName) {
    struct Case {
        const char* pszInstallDir;
        const char* pszLocalPath;
        const char* pszFileName;
        const char* pszExpected;
    };
    const Case cases[] = {
        {"CURRENTDIR", "", "a.dat", "/opt/game/a.dat"},
        {"windowsdir", "", "a.dll", "/wine/windows/a.dll"},
        {"WindowsDir", "sub", "a.dll", "/wine/windows/sub/a.dll"},
        {"SystemDir", "", "b.dll", "/wine/windows/system32/b.dll"},
        {"SYSTEMDIR", "", "b.dll", "/wine/windows/system32/b.dll"},
        {"", "", "c", "/opt/game/c"},
        {"D:\\Other", "", "c", "/opt/game/c"},
        {"WINDOWSDIR ", "", "c", "/opt/game/c"},
        {"SYSTEM", "", "c", "/opt/game/c"},
        {"CURRENTDIR", "bin", "a.exe", "/opt/game/bin/a.exe"},
        {"CURRENTDIR", "data/maps", "a.dat", "/opt/game/data/maps/a.dat"},
        {"CURRENTDIR", "data\\maps", "a.dat", "/opt/game/data/maps/a.dat"},
        {"CURRENTDIR", "data\\maps\\", "a.dat", "/opt/game/data/maps//a.dat"},
        {"CURRENTDIR", "data/", "a.dat", "/opt/game/data//a.dat"},
        {"CURRENTDIR", "", "sub\\a.dat", "/opt/game/sub/a.dat"},
        {"CURRENTDIR", "", "", "/opt/game/"},
        {"SYSTEMDIR", "", "", "/wine/windows/system32/"},
        {"CURRENTDIR", "bin", "", "/opt/game/bin/"},
        {"CURRENTDIR", "", "\xE5\x9C\xB0\xE5\x9B\xBE.dat",
         "/opt/game/\xE5\x9C\xB0\xE5\x9B\xBE.dat"},
    };
    CUpdateFiles files("/opt/game", "/wine/windows", "/wine/windows/system32");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszInstallDir) + " | " + c.pszLocalPath + " | " + c.pszFileName);
        CUpdateFile file("");
        file.m_strInstallDir = c.pszInstallDir;
        file.m_strLocalPath = c.pszLocalPath;
        file.m_strFileName = c.pszFileName;
        // Only m_strFilePath is compared as output. The checks below confirm that the entry's
        // source texts are unchanged.
        files.ResolveFilePath(&file);
        EXPECT_EQ(file.m_strFilePath, c.pszExpected);
        // The texts of the entry stay as the manifest wrote them.
        EXPECT_EQ(file.m_strLocalPath, c.pszLocalPath);
        EXPECT_EQ(file.m_strFileName, c.pszFileName);
    }
}

// Sets an environment variable for one scope and puts the old value back.
class CScopedEnv {
  public:
    // The old value is stored only when the variable was set, so the destructor can tell unset
    // apart from empty. A null pszValue unsets the variable.
    CScopedEnv(const char* pszName, const char* pszValue) : m_strName(pszName) {
        if (const char* pszOld = std::getenv(pszName)) {
            m_strOld = pszOld;
        }
        if (pszValue != nullptr) {
            setenv(pszName, pszValue, 1);
        } else {
            unsetenv(pszName);
        }
    }
    // Restores the old value or removes the variable, so later cases and tests see the environment
    // as it was.
    ~CScopedEnv() {
        if (m_strOld) {
            setenv(m_strName.c_str(), m_strOld->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }

  private:
    std::string m_strName;
    std::optional<std::string> m_strOld;
};

// The default collection takes its module base from the running executable's directory. Its
// Windows base is WINEPREFIX without a trailing "/", or HOME plus "/.wine" when WINEPREFIX is
// unset or empty, followed by "/drive_c/windows". The system base adds "/system32".
TEST(ResolvePathTest, DefaultBaseDirectories) {
    char szExe[4096] = {};
    // readlink writes no terminating NUL. The zeroed buffer and the byte held back keep szExe
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", szExe, sizeof(szExe) - 1), 0);
    std::string strExeDir = szExe;
    // Erasing from the last "/" drops the executable's name and leaves its directory.
    strExeDir.erase(strExeDir.rfind('/'));

    struct Case {
        const char* pszPrefix;  // null: unset
        const char* pszHome;
        const char* pszWine;
    };
    const Case cases[] = {
        {"/srv/wine", "/home/u", "/srv/wine"},
        {"/srv/wine/", "/home/u", "/srv/wine"},
        {nullptr, "/home/u", "/home/u/.wine"},
        {"", "/home/u", "/home/u/.wine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszPrefix != nullptr ? c.pszPrefix : "(unset)");
        CScopedEnv prefix("WINEPREFIX", c.pszPrefix);
        CScopedEnv home("HOME", c.pszHome);
        // The collection is built while both overrides are in effect, and the expectations depend
        // on that.
        CUpdateFiles files;
        EXPECT_EQ(files.m_szModuleDir, strExeDir);
        EXPECT_EQ(files.m_szWindowsDir, std::string(c.pszWine) + "/drive_c/windows");
        EXPECT_EQ(files.m_szSystemDir, std::string(c.pszWine) + "/drive_c/windows/system32");
    }
}

}  // namespace
