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
