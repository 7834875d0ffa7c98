// Threads that take no signal; see quietthreads.h.
#include "platform/quietthreads.h"

#include <signal.h>

/*
** A thread inherits the mask of its creator: every signal is blocked only
** while the threads are made, and the caller's mask given back after.
*/
int VyrStartQuietThreads(pthread_t *paThread, int cWanted, void *(*pfnRun)(void *)) {
    sigset_t setAll, setSaved;
    sigfillset(&setAll);
    pthread_sigmask(SIG_SETMASK, &setAll, &setSaved);
    int cStarted = 0;
    while (cStarted < cWanted && pthread_create(&paThread[cStarted], nullptr, pfnRun, nullptr) == 0)
        cStarted++;
    pthread_sigmask(SIG_SETMASK, &setSaved, nullptr);
    return cStarted;
}

/*
** The sleeper is counted before the ring is looked at under the lock, and
** whoever queues looks at the count after queuing: one of them sees the
** other, so no work is left with every worker asleep past a wake.
*/
BOOL VyrSleepForWork(pthread_mutex_t *pm, pthread_cond_t *pcv, std::atomic<int> *pcIdle,
                     const std::atomic<unsigned long> *pulTaken,
                     const std::atomic<unsigned long> *pulQueued, const BOOL *pfStop) {
    pthread_mutex_lock(pm);
    ++*pcIdle;
    while (pulTaken->load() >= pulQueued->load() && !*pfStop)
        pthread_cond_wait(pcv, pm);
    --*pcIdle;
    BOOL fDone = pulTaken->load() >= pulQueued->load();  // and stopped
    pthread_mutex_unlock(pm);
    return fDone;
}

void VyrStopQuietThreads(pthread_mutex_t *pm, pthread_cond_t *pcv, BOOL *pfStop,
                         pthread_t *paThread, int cThreads) {
    pthread_mutex_lock(pm);
    *pfStop = TRUE;
    pthread_cond_broadcast(pcv);
    pthread_mutex_unlock(pm);
    for (int i = 0; i < cThreads; i++)
        pthread_join(paThread[i], nullptr);
    *pfStop = FALSE;
}
