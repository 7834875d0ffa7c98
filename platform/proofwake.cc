// The proof's wake-up (see path_int.h): a second inotify instance whose
// watches ask only for what moves or removes the watched directories (and,
// in a directory whose names are kept, what takes a name away), so that
// the run's own files queue nothing in it. Its queue is never polled: an
// event in it raises SIGIO on the thread that opened it, inside the call
// that made the change, and the handler only sets a flag that the proof
// looks at in memory.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

static int gfdWake = -1;                  // -1 not yet tried, -2 unavailable
static std::atomic<int> gfdWakeSeen{-1};  // gfdWake, for the handler
static std::atomic<int> gfRaised{0};
static pthread_t gthOwner;
static BOOL gfHandler;
static struct sigaction gsaBefore;  // SIGIO's action before ours

/*
** Ours: the flag. Another's SIGIO (a kill, another descriptor) sets it too,
** which costs one reading of the queues, and goes on to the action that
** was there before ours, so a program that ended on it still does.
*/
static void OnWake(int iSig, siginfo_t *psi, void *pvCtx) {
    gfRaised.store(1, std::memory_order_relaxed);
    if (psi && psi->si_code > 0 && psi->si_fd == gfdWakeSeen.load(std::memory_order_relaxed))
        return;
    if (gsaBefore.sa_flags & SA_SIGINFO) {
        if (gsaBefore.sa_sigaction)
            gsaBefore.sa_sigaction(iSig, psi, pvCtx);
    } else if (gsaBefore.sa_handler != SIG_DFL && gsaBefore.sa_handler != SIG_IGN) {
        gsaBefore.sa_handler(iSig);
    }
}

/*
** Ours whatever was there before (the console takes only a signal still at
** its default, and ours is not), and once per process: calls that it
** interrupts are restarted.
*/
static BOOL InstallHandler(void) {
    if (gfHandler)
        return TRUE;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = OnWake;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (osSigaction(SIGIO, nullptr, &gsaBefore) != 0 || osSigaction(SIGIO, &sa, nullptr) != 0)
        return FALSE;
    gfHandler = TRUE;
    return TRUE;
}

static void CloseWake(void) {
    gfdWakeSeen.store(-1);
    if (gfdWake >= 0)
        osClose(gfdWake);
    gfdWake = -2;
}

/*
** Opens the instance on the calling thread, the one its signal goes to.
** Opened without IN_NONBLOCK, which the fcntl below sets with O_ASYNC.
*/
static void OpenWake(void) {
    gfdWake = -2;
    int fd = osInotifyInit1(IN_CLOEXEC);
    if (fd < 0)
        return;
    gfdWake = fd;
    gfdWakeSeen.store(fd);
    struct f_owner_ex own;
    own.type = F_OWNER_TID;
    own.pid = gettid();
    // A signal of its own is none: SIGIO, but with its descriptor told.
    if (!InstallHandler() || osFcntl(fd, F_SETSIG, SIGIO) != 0 ||
        fcntl(fd, F_SETOWN_EX, &own) != 0 || osFcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
        CloseWake();
        return;
    }
    gthOwner = pthread_self();
}

BOOL VyrWakeReady(void) {
    if (gfdWake == -1)
        OpenWake();
    return gfdWake >= 0 && pthread_equal(gthOwner, pthread_self());
}

int VyrWakeAdd(int fdDir, BOOL fNamesGone) {
    if (gfdWake < 0)
        return -1;
    char achProc[CB_FD_PATH];
    VyrFdPath(fdDir, achProc);
    uint32_t ulMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;
    if (fNamesGone)
        ulMask |= IN_DELETE | IN_MOVED_FROM;
    return osInotifyAddWatch(gfdWake, achProc, ulMask);
}

void VyrWakeRemove(int wd) {
    if (gfdWake >= 0)
        osInotifyRmWatch(gfdWake, wd);
}

BOOL VyrWakeRaised(void) {
    return gfRaised.load(std::memory_order_relaxed) != 0;
}

/*
** The flag is cleared before the queue is read, so that an event queued
** after the reading raises it again.
*/
void VyrWakeRead(void (*pfnEvent)(int wd, uint32_t ulMask)) {
    gfRaised.store(0, std::memory_order_relaxed);
    if (gfdWake < 0)
        return;
    alignas(struct inotify_event) char achBuf[4096];
    for (;;) {
        ssize_t n = osRead(gfdWake, achBuf, sizeof achBuf);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            pfnEvent(-1, IN_Q_OVERFLOW);
            return;
        }
        if (n <= 0)
            return;
        for (char *pch = achBuf; pch < achBuf + n;) {
            struct inotify_event *pev = (struct inotify_event *)pch;
            pch += sizeof(struct inotify_event) + pev->len;
            pfnEvent(pev->wd, pev->mask);
        }
        if ((size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof achBuf)
            return;
    }
}

void VyrWakeReset(void) {
    if (gfdWake >= 0)
        CloseWake();
    gfdWake = -1;
    gfRaised.store(0);
}
