// Closes done beside the run; see closer.h. Four threads, so that the
// device's waits of one close overlap those of the next (the device here
// took discards of four at once 25% faster than of two; eight no faster
// than four); a bounded ring, so that descriptors in flight stay few: when
// it is full, the caller closes its own. Descriptors are passed through
// atomic counts; the lock is only for sleeping, and a sleeper is woken
// once per batch, so that a descriptor costs no system call of its own.
// A thread takes a few at a time and closes each run of consecutive
// numbers in one call: the walk's handles mostly come in such runs.
// Plain pthread objects and plain data, with no destructor, so that an
// exit in the middle of a run never waits for the threads.
#include "platform/closer.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "platform/os.h"
#include "platform/quietthreads.h"
#include "platform/syscall.h"

enum { kcThreads = 4, kcRing = 128, kcWakeBatch = 32, kcTakeMost = 8 };
static pthread_mutex_t gmSleep = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gcvWork = PTHREAD_COND_INITIALIZER;
// The ring, by counts that only grow: [gulTaken, gulQueued) wait for a
// thread. Only the run's thread moves gulQueued.
static std::atomic<int> gaiFd[kcRing];
static std::atomic<unsigned long> gulTaken, gulQueued;
static std::atomic<int> gcIdle;  // threads asleep, or about to be
static BOOL gfStop;              // under gmSleep
static BOOL gfNoThreads;         // none could be had: each caller closes its own
static int gcThreads;            // started and not yet joined
static pthread_t gaThread[kcThreads];

/*
** Closes the c descriptors of aFd, every one of them handed to the closer:
** a run of consecutive numbers in one call, which can close nothing else.
** Where the host has no such call, one by one.
*/
static void CloseAll(int *aFd, int c) {
    for (int i = 1; i < c; i++)  // a few: in place
        for (int j = i; j > 0 && aFd[j - 1] > aFd[j]; j--)
            std::swap(aFd[j - 1], aFd[j]);
    for (int i = 0; i < c;) {
        int j = i + 1;
        while (j < c && aFd[j] == aFd[j - 1] + 1)
            j++;
        if (j - i == 1 || osCloseRange((unsigned)aFd[i], (unsigned)aFd[j - 1], 0) != 0)
            for (int k = i; k < j; k++)
                osClose(aFd[k]);
        i = j;
    }
}

static void *CloserThread(void *) {
    for (;;) {
        unsigned long ul = gulTaken.load(), ulQueued = gulQueued.load();
        if (ul < ulQueued) {
            // A share of what waits, so that the others' closes still
            // overlap this one's. Read before they are taken: once taken,
            // the run may fill the slots again.
            int c = (int)std::min<unsigned long>(
                kcTakeMost, std::max<unsigned long>(1, (ulQueued - ul) / kcThreads));
            int aFd[kcTakeMost];
            for (int i = 0; i < c; i++)
                aFd[i] = gaiFd[(ul + i) % kcRing].load();
            if (gulTaken.compare_exchange_weak(ul, ul + c))
                CloseAll(aFd, c);
            continue;
        }
        if (VyrSleepForWork(&gmSleep, &gcvWork, &gcIdle, &gulTaken, &gulQueued, &gfStop))
            break;
    }
    return nullptr;
}

void VyrCloseLater(int fd) {
    if (fd < 0)
        return;
    if (gcThreads == 0 && !gfNoThreads) {
        gcThreads = VyrStartQuietThreads(gaThread, kcThreads, CloserThread);
        gfNoThreads = gcThreads == 0;
    }
    unsigned long ul = gulQueued.load();
    if (gfNoThreads || ul - gulTaken.load() >= kcRing) {
        osClose(fd);
        return;
    }
    gaiFd[ul % kcRing].store(fd);
    gulQueued.store(ul + 1);
    // A sleeper is woken for a batch, not for each descriptor (a wake is
    // a host call); the last few wait for VyrClosesDone.
    if (gcIdle.load() > 0 && (ul + 1 - gulTaken.load()) % kcWakeBatch == 0) {
        pthread_mutex_lock(&gmSleep);
        pthread_mutex_unlock(&gmSleep);
        pthread_cond_signal(&gcvWork);
    }
}

void VyrClosesDone(void) {
    gfNoThreads = FALSE;
    if (gcThreads == 0)
        return;
    VyrStopQuietThreads(&gmSleep, &gcvWork, &gfStop, gaThread, gcThreads);
    gcThreads = 0;
}
