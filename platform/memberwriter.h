// The last steps of a new file that UNPACK made (its data, its time, its
// read-only, its close), done on a thread beside the run while the run
// makes the next files. The caller reaps the results in the order it
// queued them, so that what it prints and reports keeps that order.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "platform/os.h"

struct VyrMemberJob {
    // The new file is made here first when iFromFd is not -1: pszNew, a
    // path walked from iFromFd as every lookup walks (never through a
    // link, never out of it), with modeNew; both the caller's until the
    // job is reaped. uTurnKey is its directory's (see VyrTurnBusy).
    int iFromFd;
    const char *pszNew;
    mode_t modeNew;
    uint32_t uTurnKey;
    int iFd;       // the new file, open for writing
    char *pbData;  // its bytes, from malloc: freed once the job is reaped
    size_t cbData;
    struct timespec ats[2];  // for futimens, when fTime
    BOOL fTime;
    BOOL fReadOnly;  // then made modeReadOnly
    mode_t modeReadOnly;
    // Set by the writer:
    int iErrMade;            // the errno of a new file not made, else 0
    struct timespec tsMade;  // when it was, a time taken after it
    APIRET ulRc;             // NO_ERROR, or the failure, as the caller would have had it
    BOOL fOpen;              // iFd is still open (a failure before the close): the
                             // caller closes it, and may first compare the file it holds
};

// Takes a reaped job: pJob's iFd is closed unless fOpen, its data still there.
typedef void (*PFNMEMBERDONE)(const VyrMemberJob *pJob, void *pvArg);

// Queues the job (iFd is the queue's from now on), first reaping with
// pfnDone, in order and waiting for them where needed, what keeps the queue
// within its bounds of jobs and bytes. Where no thread can be had, the job
// is done and reaped here and now.
void VyrWriteMemberLater(const VyrMemberJob *pJob, PFNMEMBERDONE pfnDone, void *pvArg);

// TRUE while a queued job of turn key uTurnKey has its file still to make.
// The caller queues such a job only where its key is not busy, and makes
// a file in that directory itself only once it is not (VyrWaitTurn): the
// files of a directory are then made one at a time and in order, so that
// a directory moved away takes at most the one being made then.
BOOL VyrTurnBusy(uint32_t uTurnKey);
void VyrWaitTurn(uint32_t uTurnKey);

// Reaps with pfnDone, in the order queued, the jobs done so far; with fAll,
// waits for every one. pfnDone must not reap in turn.
void VyrReapMembers(BOOL fAll, PFNMEMBERDONE pfnDone, void *pvArg);

// TRUE while a queued job is not yet reaped.
BOOL VyrMembersPending(void);

// Returns once the writer threads are gone. Every job must have been
// reaped.
void VyrMemberWritersDone(void);
