// CFuzzScratch: a scratch directory of one fuzzing process, for the readers that take a path.
// The input file is created once and rewritten in place for every input; the directory is
// removed when the process ends normally (a crashed run leaves it in $TMPDIR, which scripts/fuzz
// points at a directory of its own).
//
// One per process, made on first use; the fuzzing thread only.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class CFuzzScratch {
  public:
    static CFuzzScratch& Get() {
        static CFuzzScratch scratch;
        return scratch;
    }

    const std::string& Dir() const { return m_strDir; }
    // The input file's path; its content is that of the last Rewrite.
    const std::string& InputPath() const { return m_strInput; }

    // Replaces the input file's content with the bytes. Written over the old content and then
    // cut to length, never truncated to zero first: some file systems flush a file that was
    // emptied and rewritten, which would slow every input down to the disk's pace.
    void Rewrite(const std::uint8_t* pData, std::size_t nSize) const {
        std::size_t nDone = 0;
        while (nDone < nSize) {
            const ssize_t n = pwrite(m_fd, pData + nDone, nSize - nDone, static_cast<off_t>(nDone));
            if (n <= 0) {
                Die("pwrite");
            }
            nDone += static_cast<std::size_t>(n);
        }
        if (ftruncate(m_fd, static_cast<off_t>(nSize)) != 0) {
            Die("ftruncate");
        }
    }

  private:
    CFuzzScratch() {
        const char* pszTmp = std::getenv("TMPDIR");
        std::string strTemplate = (pszTmp != nullptr && *pszTmp != '\0') ? pszTmp : "/tmp";
        strTemplate += "/pellwick-fuzz-XXXXXX";
        if (mkdtemp(strTemplate.data()) == nullptr) {
            Die("mkdtemp");
        }
        m_strDir = strTemplate;
        m_strInput = m_strDir + "/input";
        m_fd = open(m_strInput.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            Die("open");
        }
    }
    ~CFuzzScratch() {
        close(m_fd);
        unlink(m_strInput.c_str());
        rmdir(m_strDir.c_str());
    }
    CFuzzScratch(const CFuzzScratch&) = delete;
    CFuzzScratch& operator=(const CFuzzScratch&) = delete;

    // A scratch file that cannot be written makes every later input meaningless: stop loudly
    // rather than report findings that are not there.
    [[noreturn]] static void Die(const char* pszWhat) {
        std::perror(pszWhat);
        std::abort();
    }

    std::string m_strDir;
    std::string m_strInput;
    int m_fd = -1;
};
