#include "download/InetFiles.h"

CInetFiles::~CInetFiles() {
    DeleteAll();
}

void CInetFiles::Add(CInetFile* pJob) {
    std::lock_guard lock(m_cs);
    m_list.push_back(pJob);
}

int CInetFiles::GetCount() {
    std::lock_guard lock(m_cs);
    return static_cast<int>(m_list.size());
}

CInetFile* CInetFiles::GetFirst() {
    std::lock_guard lock(m_cs);
    return m_list.empty() ? nullptr : m_list.front();
}

void CInetFiles::Delete(CInetFile* pJob) {
    std::lock_guard lock(m_cs);
    m_list.remove(pJob);
    // The registry owns its jobs by pointer; a job is destroyed here and nowhere else. Its
    // destructor cancels and waits for the worker, which never calls back into the registry.
    delete pJob;
}

void CInetFiles::DeleteAll() {
    std::lock_guard lock(m_cs);
    while (!m_list.empty()) {
        CInetFile* pJob = m_list.front();
        m_list.pop_front();
        delete pJob;
    }
}
