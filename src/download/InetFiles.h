// CInetFiles: the registry of the session's download jobs, oldest first. It owns every job from
// Add until Delete, and is the only place where jobs are destroyed.
//
// Any thread (the session calls it from the UI thread only); every call holds m_cs throughout.
// Destroying a job waits for its worker, which never calls the registry, so that wait cannot
// deadlock.
#pragma once

#include <list>
#include <mutex>

#include "download/InetFile.h"

class CInetFiles {
  public:
    CInetFiles() = default;
    virtual ~CInetFiles();
    CInetFiles(const CInetFiles&) = delete;
    CInetFiles& operator=(const CInetFiles&) = delete;

    // Appends the job; the registry owns it from now on.
    void Add(CInetFile* pJob);
    int GetCount();
    // The oldest job, left in the registry; null when empty.
    CInetFile* GetFirst();
    // Removes every entry equal to pJob, then destroys pJob (also when it was not registered).
    void Delete(CInetFile* pJob);
    // Takes out and destroys the first job until none is left.
    void DeleteAll();

  private:
    std::list<CInetFile*> m_list;  // guarded by m_cs
    std::mutex m_cs;
};
