// Closes done beside the run; see closer.h. Four threads, so that the
// device's waits of one close overlap those of the next (the device here
// took discards of four at once 25% faster than of two; eight no faster
// than four); a bounded queue,
// so that descriptors in flight stay few: when it is full, the caller
// closes its own. Plain pthread objects with no destructor, so that an
// exit in the middle of a run never waits for the threads.
#include "platform/closer.h"

#include <pthread.h>

#include "platform/os.h"
#include "platform/quietthreads.h"
#include "platform/syscall.h"

enum { kcThreads = 4, kcQueueMax = 64, kcBatch = 8 };
static pthread_mutex_t gmQueue = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gcvWork = PTHREAD_COND_INITIALIZER;
static int gaiFd[kcQueueMax];  // a ring, from giFirst on
static int giFirst, gcFds;
static int gcIdle;  // threads waiting for work
static BOOL gfStop;
static int gcThreads;  // started and not yet joined
static pthread_t gaThread[kcThreads];

/*
** Takes descriptors a batch at a time, so that the queue's lock is seldom
** fought over: a fight costs both sides a host call.
*/
static void *CloserThread(void *) {
    pthread_mutex_lock(&gmQueue);
    for (;;) {
        while (gcFds == 0 && !gfStop) {
            gcIdle++;
            pthread_cond_wait(&gcvWork, &gmQueue);
            gcIdle--;
        }
        if (gcFds == 0)
            break;  // stopped, and nothing is left
        int aiFd[kcBatch], cFd = 0;
        while (cFd < kcBatch && gcFds > 0) {
            aiFd[cFd++] = gaiFd[giFirst];
            giFirst = (giFirst + 1) % kcQueueMax;
            gcFds--;
        }
        pthread_mutex_unlock(&gmQueue);
        for (int i = 0; i < cFd; i++)
            osClose(aiFd[i]);
        pthread_mutex_lock(&gmQueue);
    }
    pthread_mutex_unlock(&gmQueue);
    return nullptr;
}

// Starts the threads once; FALSE when not one could be had.
static BOOL StartClosers(void) {
    gcThreads = VyrStartQuietThreads(gaThread, kcThreads, CloserThread);
    return gcThreads > 0;
}

void VyrCloseLater(int fd) {
    if (fd < 0)
        return;
    if (gcThreads == 0 && !StartClosers()) {
        osClose(fd);
        return;
    }
    pthread_mutex_lock(&gmQueue);
    BOOL fQueued = gcFds < kcQueueMax;
    if (fQueued) {
        gaiFd[(giFirst + gcFds) % kcQueueMax] = fd;
        gcFds++;
        // A waiting thread is woken for a batch, not for each descriptor
        // (a wake is a host call); the last few wait for VyrClosesDone.
        if (gcIdle > 0 && gcFds % kcBatch == 0)
            pthread_cond_signal(&gcvWork);
    }
    pthread_mutex_unlock(&gmQueue);
    if (!fQueued)
        osClose(fd);
}

void VyrClosesDone(void) {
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
