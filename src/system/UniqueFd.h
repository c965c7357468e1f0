// CUniqueFd: the one owner of a file descriptor; closing happens in exactly one place.
//
// Used by the system layer's own files only. An object belongs to one owner at a time (movable,
// not copyable); distinct objects may be used from different threads.
#pragma once

#include <unistd.h>

#include <utility>

class CUniqueFd {
  public:
    CUniqueFd() = default;
    explicit CUniqueFd(int nFd) : m_nFd(nFd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& other) noexcept : m_nFd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_nFd; }
    bool IsValid() const { return m_nFd >= 0; }
    // Gives up ownership without closing.
    int Release() { return std::exchange(m_nFd, -1); }
    // Closes the descriptor held (if any) and takes nFd instead.
    void Reset(int nFd = -1) {
        const int nOld = std::exchange(m_nFd, nFd);
        if (nOld >= 0) {
            ::close(nOld);
        }
    }
    // Closes now and reports whether close() succeeded (write-back errors surface here).
    bool Close() {
        const int nOld = std::exchange(m_nFd, -1);
        return nOld < 0 || ::close(nOld) == 0;
    }

  private:
    int m_nFd = -1;
};
