// Threads beside the run that take no signal, so that the handlers of the
// main thread stay the only ones to run.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <pthread.h>

// Starts up to cWanted threads running pfnRun into paThread. Returns how
// many were started, which may be none.
int VyrStartQuietThreads(pthread_t *paThread, int cWanted, void *(*pfnRun)(void *));
