// New member files finished beside the run; see memberwriter.h. The run's
// own thread would be bound by the creation of each file in its directory:
// where it can, the run leaves that here too, with the write, the time,
// the mode and the close, to writers that make files in several
// directories at once. A ring of jobs bounded by count and by bytes, so
// that the memory and the descriptors in flight stay few. Jobs are passed and
// marked done through atomic counts and flags; the lock is only for
// sleeping, and a sleeper is woken once per batch of jobs, so that a job
// costs no system call of its own. Plain pthread objects and plain data,
// with no destructor, so that an exit in the middle of a run never waits
// for the threads.
#include "platform/memberwriter.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/path.h"
#include "platform/quietthreads.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum {
    kcWriters = 4,
    kcJobsMax = 64,
    kcbQueueMax = 2 << 20,
    kcWakeBatch = 32,  // jobs waiting before a writer, or the reaper, is woken
    kcMakersWake = 8,  // files to make queued before one more writer is
};

static pthread_mutex_t gmSleep = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gcvWork = PTHREAD_COND_INITIALIZER;  // for the first writer
// The other writers are woken only by files to make: written alone, the
// files of one directory go faster with one writer than with several,
// which contend for it in the kernel.
static pthread_cond_t gcvMore = PTHREAD_COND_INITIALIZER;
static pthread_cond_t gcvTurn = PTHREAD_COND_INITIALIZER;  // for the run, in VyrWaitTurn
static std::atomic<bool> gfTurnWaited;
static pthread_cond_t gcvDone = PTHREAD_COND_INITIALIZER;  // for the reaper
// The ring, by counts that only grow: jobs [gulFirst, gulTaken) are a
// writer's or done, [gulTaken, gulQueued) wait for one. Only the reaper
// moves gulFirst and gulQueued.
static VyrMemberJob gaJob[kcJobsMax];
static std::atomic<bool> gafDone[kcJobsMax];
// Files made in turn: by bucket of turn keys, the last job queued that
// makes a file (count + 1, 0: none); by slot, the last job whose file was
// made there, or failed to be (count + 1). Counts only grow, so a job long
// reaped is seen as made.
enum { kcTurnBuckets = 1024, kcSpinsBeforeSleep = 1 << 13 };
static std::atomic<unsigned long> gaulMade[kcJobsMax];
static unsigned long gaulLastInTurn[kcTurnBuckets];  // the reaper's
static unsigned long gulFirst;
static std::atomic<unsigned long> gulTaken, gulQueued;
// The reaper sleeps until the job before this count is done; 0: it does not.
static std::atomic<unsigned long> gulWaitFor;
static std::atomic<int> gcIdle;      // the first writer asleep, or about to be
static std::atomic<int> gcIdleMore;  // and the others
static int gcMakersUnwoken;          // jobs that make files, since one was woken
static size_t gcbQueued;             // data of the jobs not yet reaped
static BOOL gfStop;                  // under gmSleep
static int gcThreads;                // started and not yet joined
static pthread_t gaThread[kcWriters];

/*
** Makes the new file of a job that has one to make; FALSE when it could
** not be made, the job then done.
*/
static BOOL MkJobFile(VyrMemberJob *pJob) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    how.mode = pJob->modeNew;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    pJob->iFd = (int)osOpenat2(pJob->iFromFd, pJob->pszNew, &how, sizeof how);
    pJob->iErrMade = pJob->iFd < 0 ? errno : 0;
    clock_gettime(CLOCK_REALTIME, &pJob->tsMade);
    if (pJob->iFd >= 0)
        return TRUE;
    pJob->ulRc = VyrErrno(pJob->iErrMade);
    pJob->fOpen = FALSE;
    return FALSE;
}

BOOL VyrTurnBusy(uint32_t uTurnKey) {
    unsigned long ulLast = gaulLastInTurn[uTurnKey % kcTurnBuckets];
    return ulLast != 0 && gaulMade[(ulLast - 1) % kcJobsMax].load() < ulLast;
}

/*
** The making of a file takes tens of microseconds, so the wait spins that
** long before it sleeps: the file may be the last of a queue, where a
** package comes back to a directory after one file elsewhere.
*/
void VyrWaitTurn(uint32_t uTurnKey) {
    if (!VyrTurnBusy(uTurnKey))
        return;
    // Its job may wait for a writer still asleep.
    pthread_mutex_lock(&gmSleep);
    if (gcIdle.load() > 0 && gulTaken.load() < gulQueued.load())
        pthread_cond_broadcast(&gcvWork);
    pthread_mutex_unlock(&gmSleep);
    for (long l = 0; l < kcSpinsBeforeSleep; l++) {
        if (!VyrTurnBusy(uTurnKey))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // The writer looks for a sleeper after it marks the file made, and
    // the sleeper for the mark after it says it sleeps: one sees the other.
    pthread_mutex_lock(&gmSleep);
    gfTurnWaited.store(true);
    while (VyrTurnBusy(uTurnKey))
        pthread_cond_wait(&gcvTurn, &gmSleep);
    gfTurnWaited.store(false);
    pthread_mutex_unlock(&gmSleep);
}

/*
** Writes, dates, protects and closes the file of one job, as the run
** would have done it on its own thread.
*/
static void DoJob(VyrMemberJob *pJob) {
    int iErr = VyrWriteAll(pJob->iFd, pJob->pbData, pJob->cbData);
    APIRET ulRc = iErr ? VyrWriteError(iErr) : (APIRET)NO_ERROR;
    if (ulRc == NO_ERROR && pJob->fTime)
        osFutimens(pJob->iFd, pJob->ats);
    if (ulRc == NO_ERROR && pJob->fReadOnly && osFchmod(pJob->iFd, pJob->modeReadOnly) != 0)
        ulRc = VyrErrno(errno);
    // A failed file stays open, for the reaper to know it by.
    pJob->fOpen = ulRc != NO_ERROR;
    if (!pJob->fOpen && osClose(pJob->iFd) != 0)
        ulRc = VyrErrno(errno);
    pJob->ulRc = ulRc;
}

static void *WriterLoop(BOOL fMore) {
    for (;;) {
        unsigned long ul = gulTaken.load();
        if (ul < gulQueued.load()) {
            if (!gulTaken.compare_exchange_weak(ul, ul + 1))
                continue;
            VyrMemberJob *pJob = &gaJob[ul % kcJobsMax];
            BOOL fMade = TRUE;
            if (pJob->iFromFd != -1) {
                fMade = MkJobFile(pJob);
                gaulMade[ul % kcJobsMax].store(ul + 1);
                if (gfTurnWaited.load()) {
                    pthread_mutex_lock(&gmSleep);
                    pthread_cond_broadcast(&gcvTurn);
                    pthread_mutex_unlock(&gmSleep);
                }
            }
            if (fMade)
                DoJob(pJob);
            gafDone[ul % kcJobsMax].store(true);
            unsigned long ulWait = gulWaitFor.load();
            if (ulWait != 0 && ul + 1 >= ulWait) {
                pthread_mutex_lock(&gmSleep);
                pthread_cond_signal(&gcvDone);
                pthread_mutex_unlock(&gmSleep);
            }
            continue;
        }
        if (VyrSleepForWork(&gmSleep, fMore ? &gcvMore : &gcvWork, fMore ? &gcIdleMore : &gcIdle,
                            &gulTaken, &gulQueued, &gfStop))
            break;
    }
    return nullptr;
}

static void *WriterThread(void *) {
    return WriterLoop(FALSE);
}

static void *MoreWriterThread(void *) {
    return WriterLoop(TRUE);
}

// Starts the threads once; FALSE when not one could be had.
static BOOL StartWriters(void) {
    gcThreads = VyrStartQuietThreads(gaThread, 1, WriterThread);
    if (gcThreads > 0)
        gcThreads += VyrStartQuietThreads(gaThread + 1, kcWriters - 1, MoreWriterThread);
    return gcThreads > 0;
}

/*
** Sleeps until job ulJob is done, woken no sooner than when the one before
** count ulTarget is (past ulJob, for a reaper that means to take several).
*/
static void WaitDone(unsigned long ulJob, unsigned long ulTarget) {
    pthread_mutex_lock(&gmSleep);
    gulWaitFor.store(ulTarget);
    // The target's job done before ulJob's, whose writer then sees no
    // target reached: waited for alone.
    if (ulTarget > ulJob + 1 && gafDone[(ulTarget - 1) % kcJobsMax].load())
        gulWaitFor.store(ulJob + 1);
    // What waits for a batch goes now.
    if (gcIdle.load() > 0 && gulTaken.load() < gulQueued.load())
        pthread_cond_broadcast(&gcvWork);
    while (!gafDone[ulJob % kcJobsMax].load()) {
        pthread_cond_wait(&gcvDone, &gmSleep);
        // Two writers finish out of order: from now on, this job's end.
        gulWaitFor.store(ulJob + 1);
    }
    gulWaitFor.store(0);
    pthread_mutex_unlock(&gmSleep);
}

/*
** Reaps the oldest job; when it is not done yet, FALSE, or with
** ulWaitTarget, waits for it (see WaitDone). FALSE when there is none.
*/
static BOOL ReapOne(unsigned long ulWaitTarget, PFNMEMBERDONE pfnDone, void *pvArg) {
    if (gulFirst == gulQueued.load())
        return FALSE;
    int i = (int)(gulFirst % kcJobsMax);
    if (!gafDone[i].load()) {
        if (!ulWaitTarget)
            return FALSE;
        WaitDone(gulFirst, ulWaitTarget);
    }
    VyrMemberJob job = gaJob[i];
    gafDone[i].store(false);
    gulFirst++;
    gcbQueued -= job.cbData;
    pfnDone(&job, pvArg);
    free(job.pbData);
    return TRUE;
}

void VyrWriteMemberLater(const VyrMemberJob *pJob, PFNMEMBERDONE pfnDone, void *pvArg) {
    if (gcThreads == 0 && !StartWriters()) {
        VyrMemberJob job = *pJob;
        if (job.iFromFd == -1 || MkJobFile(&job))
            DoJob(&job);
        pfnDone(&job, pvArg);
        free(job.pbData);
        return;
    }
    while (ReapOne(0, pfnDone, pvArg)) {
    }
    // Room for it, where need be by a batch of the oldest.
    while (gulQueued.load() - gulFirst >= kcJobsMax ||
           (gulQueued.load() != gulFirst && gcbQueued + pJob->cbData > kcbQueueMax)) {
        unsigned long ulTarget = gulFirst + kcWakeBatch;
        ReapOne(ulTarget < gulQueued.load() ? ulTarget : gulQueued.load(), pfnDone, pvArg);
        while (ReapOne(0, pfnDone, pvArg)) {
        }
    }
    unsigned long ul = gulQueued.load();
    gaJob[ul % kcJobsMax] = *pJob;
    if (pJob->iFromFd != -1)
        gaulLastInTurn[pJob->uTurnKey % kcTurnBuckets] = ul + 1;
    gcbQueued += pJob->cbData;
    gulQueued.store(ul + 1);
    if (gcIdle.load() > 0 && ul + 1 - gulTaken.load() >= kcWakeBatch) {
        pthread_mutex_lock(&gmSleep);
        pthread_cond_signal(&gcvWork);
        pthread_mutex_unlock(&gmSleep);
    }
    if (pJob->iFromFd != -1 && ++gcMakersUnwoken >= kcMakersWake && gcIdleMore.load() > 0) {
        gcMakersUnwoken = 0;
        pthread_mutex_lock(&gmSleep);
        pthread_cond_signal(&gcvMore);
        pthread_mutex_unlock(&gmSleep);
    }
}

void VyrReapMembers(BOOL fAll, PFNMEMBERDONE pfnDone, void *pvArg) {
    // All: woken once the last is done.
    while (ReapOne(fAll ? gulQueued.load() : 0, pfnDone, pvArg)) {
    }
}

BOOL VyrMembersPending(void) {
    return gulFirst != gulQueued.load();
}

void VyrMemberWritersDone(void) {
    if (gcThreads == 0)
        return;
    pthread_mutex_lock(&gmSleep);
    gfStop = TRUE;
    pthread_cond_broadcast(&gcvMore);
    pthread_mutex_unlock(&gmSleep);
    VyrStopQuietThreads(&gmSleep, &gcvWork, &gfStop, gaThread, gcThreads);
    gcThreads = 0;
}
