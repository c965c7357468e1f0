/*
 * Tests CInetFiles, which owns the jobs added to it. Add appends, GetFirst returns the oldest
 * entry, Delete removes every entry equal to the pointer and destroys the job once, and the
 * registry's destructor destroys whatever remains. CCountedJob bumps a borrowed counter in its
 * destructor, so every destruction can be counted.
 */
#include <gtest/gtest.h>

#include "download/InetFiles.h"

namespace {

// A job that counts its destruction.
class CCountedJob : public CInetFile {
  public:
    // nDestroyed must outlive the job, as each test's local counter does.
    explicit CCountedJob(int& nDestroyed) : m_nDestroyed(nDestroyed) {}
    ~CCountedJob() override { ++m_nDestroyed; }

  private:
    int& m_nDestroyed;
};

TEST(InetFiles, KeepsJobsOldestFirst) {
    int nDestroyed = 0;
    CInetFiles jobs;
    EXPECT_EQ(jobs.GetFirst(), nullptr);
    EXPECT_EQ(jobs.GetCount(), 0);

    auto* pA = new CCountedJob(nDestroyed);
    auto* pB = new CCountedJob(nDestroyed);
    jobs.Add(pA);
    jobs.Add(pB);
    EXPECT_EQ(jobs.GetCount(), 2);
    EXPECT_EQ(jobs.GetFirst(), pA);

    jobs.Delete(pA);
    EXPECT_EQ(nDestroyed, 1);
    EXPECT_EQ(jobs.GetFirst(), pB);
    EXPECT_EQ(jobs.GetCount(), 1);
}

TEST(InetFiles, DeleteRemovesEveryEntryAndDestroysOnce) {
    int nDestroyed = 0;
    CInetFiles jobs;
    auto* pTwice = new CCountedJob(nDestroyed);
    auto* pOther = new CCountedJob(nDestroyed);
    jobs.Add(pTwice);
    jobs.Add(pOther);
    // The same job added twice gives two entries, but it must still be destroyed only once.
    jobs.Add(pTwice);

    jobs.Delete(pTwice);
    EXPECT_EQ(nDestroyed, 1);
    EXPECT_EQ(jobs.GetCount(), 1);
    EXPECT_EQ(jobs.GetFirst(), pOther);

    // A job never added is destroyed all the same, and the list stays as it was.
    jobs.Delete(new CCountedJob(nDestroyed));
    EXPECT_EQ(nDestroyed, 2);
    EXPECT_EQ(jobs.GetCount(), 1);
}

TEST(InetFiles, DeleteOfNullRemovesOnlyNullEntries) {
    int nDestroyed = 0;
    CInetFiles jobs;
    auto* pJob = new CCountedJob(nDestroyed);
    jobs.Add(nullptr);
    jobs.Add(pJob);
    jobs.Add(nullptr);
    // Deleting null removes both null entries and destroys nothing.
    jobs.Delete(nullptr);
    EXPECT_EQ(nDestroyed, 0);
    EXPECT_EQ(jobs.GetCount(), 1);
    EXPECT_EQ(jobs.GetFirst(), pJob);
}

TEST(InetFiles, DestroyingTheRegistryDestroysWhatRemains) {
    int nDestroyed = 0;
    {
        CInetFiles jobs;
        jobs.Add(new CCountedJob(nDestroyed));
        jobs.Add(new CCountedJob(nDestroyed));
        jobs.Add(new CCountedJob(nDestroyed));
    }
    // Three jobs that were never deleted are destroyed when jobs goes out of scope.
    EXPECT_EQ(nDestroyed, 3);
}

}  // namespace
