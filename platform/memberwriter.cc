// New member files finished beside the run; see memberwriter.h. The run's
// own thread is bound by the creation of each file in its directory; the
// write, the time, the mode and the close of the ones before go on here
// meanwhile. A ring of jobs bounded by count and by bytes, so that the
// memory and the descriptors in flight stay few. A writer is woken once
// per batch, and the reaper only when it waits, so that a job costs no
// wake of its own. Plain pthread objects and plain data, with no
// destructor, so that an exit in the middle of a run never waits for the
// threads.
#include "platform/memberwriter.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path.h"
#include "platform/syscall.h"
#include "platform/textfile.h"

enum {
    kcWriters = 1,
    kcJobsMax = 64,
    kcbQueueMax = 2 << 20,
    kcWakeBatch = 8,  // jobs queued before an idle writer is woken
};

static pthread_mutex_t gmQueue = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gcvWork = PTHREAD_COND_INITIALIZER;  // for the writers
static pthread_cond_t gcvDone = PTHREAD_COND_INITIALIZER;  // for the reaper
// The ring, by counts that only grow: jobs [gulFirst, gulTaken) are a
// writer's or done, [gulTaken, gulQueued) wait for one.
static VyrMemberJob gaJob[kcJobsMax];
static BOOL gafDone[kcJobsMax];
static unsigned long gulFirst, gulTaken, gulQueued;
static size_t gcbQueued;  // data of the jobs not yet reaped
static int gcIdle;        // writers waiting for work
static BOOL gfReaperWaits, gfStop;
static int gcThreads;  // started and not yet joined
static pthread_t gaThread[kcWriters];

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

static void *WriterThread(void *) {
    pthread_mutex_lock(&gmQueue);
    for (;;) {
        while (gulTaken == gulQueued && !gfStop) {
            gcIdle++;
            pthread_cond_wait(&gcvWork, &gmQueue);
            gcIdle--;
        }
        if (gulTaken == gulQueued)
            break;  // stopped, and nothing is left
        int i = (int)(gulTaken++ % kcJobsMax);
        pthread_mutex_unlock(&gmQueue);
        DoJob(&gaJob[i]);
        pthread_mutex_lock(&gmQueue);
        gafDone[i] = TRUE;
        if (gfReaperWaits)
            pthread_cond_signal(&gcvDone);
    }
    pthread_mutex_unlock(&gmQueue);
    return nullptr;
}

/*
** Starts the writers, which take no signal: the handlers of the main
** thread stay the only ones to run. FALSE when not one could be had.
*/
static BOOL StartWriters(void) {
    sigset_t setAll, setSaved;
    sigfillset(&setAll);
    pthread_sigmask(SIG_SETMASK, &setAll, &setSaved);
    while (gcThreads < kcWriters &&
           pthread_create(&gaThread[gcThreads], nullptr, WriterThread, nullptr) == 0)
        gcThreads++;
    pthread_sigmask(SIG_SETMASK, &setSaved, nullptr);
    return gcThreads > 0;
}

/*
** Reaps the oldest job, waiting for it when fWait. FALSE when there is
** none, or, without fWait, when it is not done yet.
*/
static BOOL ReapOne(BOOL fWait, PFNMEMBERDONE pfnDone, void *pvArg) {
    pthread_mutex_lock(&gmQueue);
    int i = (int)(gulFirst % kcJobsMax);
    if (gulFirst != gulQueued && !gafDone[i] && fWait) {
        // What waits for a batch goes now.
        if (gcIdle > 0 && gulTaken != gulQueued)
            pthread_cond_broadcast(&gcvWork);
        gfReaperWaits = TRUE;
        while (!gafDone[i])
            pthread_cond_wait(&gcvDone, &gmQueue);
        gfReaperWaits = FALSE;
    }
    if (gulFirst == gulQueued || !gafDone[i]) {
        pthread_mutex_unlock(&gmQueue);
        return FALSE;
    }
    VyrMemberJob job = gaJob[i];
    gafDone[i] = FALSE;
    gulFirst++;
    gcbQueued -= job.cbData;
    pthread_mutex_unlock(&gmQueue);
    pfnDone(&job, pvArg);
    free(job.pbData);
    return TRUE;
}

void VyrWriteMemberLater(const VyrMemberJob *pJob, PFNMEMBERDONE pfnDone, void *pvArg) {
    if (gcThreads == 0 && !StartWriters()) {
        VyrMemberJob job = *pJob;
        DoJob(&job);
        pfnDone(&job, pvArg);
        free(job.pbData);
        return;
    }
    while (ReapOne(FALSE, pfnDone, pvArg)) {
    }
    for (;;) {
        pthread_mutex_lock(&gmQueue);
        BOOL fRoom = gulQueued - gulFirst < kcJobsMax &&
                     (gulQueued == gulFirst || gcbQueued + pJob->cbData <= kcbQueueMax);
        if (fRoom) {
            int i = (int)(gulQueued++ % kcJobsMax);
            gaJob[i] = *pJob;
            gcbQueued += pJob->cbData;
            if (gcIdle > 0 && gulQueued - gulTaken >= kcWakeBatch)
                pthread_cond_signal(&gcvWork);
        }
        pthread_mutex_unlock(&gmQueue);
        if (fRoom)
            return;
        ReapOne(TRUE, pfnDone, pvArg);
    }
}

void VyrReapMembers(BOOL fAll, PFNMEMBERDONE pfnDone, void *pvArg) {
    while (ReapOne(fAll, pfnDone, pvArg)) {
    }
}

BOOL VyrMembersPending(void) {
    // Only the reaper's own thread moves either count.
    return gulFirst != gulQueued;
}

void VyrMemberWritersDone(void) {
    if (gcThreads == 0)
        return;
    pthread_mutex_lock(&gmQueue);
    gfStop = TRUE;
    pthread_cond_broadcast(&gcvWork);
    pthread_mutex_unlock(&gmQueue);
    for (int i = 0; i < gcThreads; i++)
        pthread_join(gaThread[i], nullptr);
    gcThreads = 0;
    gfStop = FALSE;
}
