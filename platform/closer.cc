// Closes done beside the run; see closer.h. Two threads, so that the
// device's waits of one close overlap those of the next; a bounded queue,
// so that descriptors in flight stay few: when it is full, the caller
// closes its own.
#include "platform/closer.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/os.h"
#include "platform/syscall.h"

enum { kcThreads = 2, kcQueueMax = 64 };
static std::mutex gmQueue;
static std::condition_variable gcvWork;
static std::deque<int> gqFd;
static BOOL gfStop;
static int gcThreads;  // started and not yet joined
static pthread_t gaThread[kcThreads];

static void *CloserThread(void *) {
    std::unique_lock<std::mutex> lock(gmQueue);
    for (;;) {
        gcvWork.wait(lock, [] { return !gqFd.empty() || gfStop; });
        if (gqFd.empty())
            return nullptr;  // stopped, and nothing is left
        int fd = gqFd.front();
        gqFd.pop_front();
        lock.unlock();
        osClose(fd);
        lock.lock();
    }
}

/*
** Starts the threads, which take no signal: the handlers of the main
** thread stay the only ones to run. FALSE when not one could be had.
*/
static BOOL StartClosers(void) {
    sigset_t setAll, setSaved;
    sigfillset(&setAll);
    pthread_sigmask(SIG_SETMASK, &setAll, &setSaved);
    while (gcThreads < kcThreads &&
           pthread_create(&gaThread[gcThreads], nullptr, CloserThread, nullptr) == 0)
        gcThreads++;
    pthread_sigmask(SIG_SETMASK, &setSaved, nullptr);
    return gcThreads > 0;
}

void VyrCloseLater(int fd) {
    if (fd < 0)
        return;
    if (gcThreads == 0 && !StartClosers()) {
        osClose(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gmQueue);
        if (gqFd.size() < kcQueueMax) {
            gqFd.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0)
        osClose(fd);
    else
        gcvWork.notify_one();
}

void VyrClosesDone(void) {
    if (gcThreads == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(gmQueue);
        gfStop = TRUE;
    }
    gcvWork.notify_all();
    for (int i = 0; i < gcThreads; i++)
        pthread_join(gaThread[i], nullptr);
    gcThreads = 0;
    gfStop = FALSE;
}
