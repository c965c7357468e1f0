/*
 * Creates a unique directory with mkdtemp under $TMPDIR, or under /tmp when that is unset or
 * empty. The destructor deletes the whole tree and ignores any errors.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

CTempDir::CTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellwick-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer itself, so afterwards the string holds the final
    // path.
    if (!mkdtemp(strTemplate.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_strPath = strTemplate;
}

CTempDir::~CTempDir() {
    std::error_code ec;
    // Restores the owner's rights on the top directory, so a test that took them away still gets
    // it removed.
    std::filesystem::permissions(m_strPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_strPath, ec);
}

std::string CTempDir::Write(const std::string& strName, const std::string& strContent) const {
    const std::string strPath = *this / strName;
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strContent;
    return strPath;
}

std::string ReadWholeFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
