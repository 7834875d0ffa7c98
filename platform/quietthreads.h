// Threads beside the run that take no signal, so that the handlers of the
// main thread stay the only ones to run.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <pthread.h>

#include <atomic>

#include "platform/os.h"

// Starts up to cWanted threads running pfnRun into paThread. Returns how
// many were started, which may be none.
int VyrStartQuietThreads(pthread_t *paThread, int cWanted, void *(*pfnRun)(void *));

// Puts a worker over a ring to sleep on *pcv until work waits (*pulTaken
// below *pulQueued) or a stop is asked (*pfStop, under *pm). *pcIdle counts
// the sleepers for whoever queues. TRUE: stopped with nothing left.
BOOL VyrSleepForWork(pthread_mutex_t *pm, pthread_cond_t *pcv, std::atomic<int> *pcIdle,
                     const std::atomic<unsigned long> *pulTaken,
                     const std::atomic<unsigned long> *pulQueued, const BOOL *pfStop);

// Asks the workers to stop (*pfStop, under *pm; each ends once nothing is
// left) and joins the cThreads of paThread.
void VyrStopQuietThreads(pthread_mutex_t *pm, pthread_cond_t *pcv, BOOL *pfStop,
                         pthread_t *paThread, int cThreads);
