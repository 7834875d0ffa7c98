// Proof by watch that a kept directory still stands for its path; see
// path_int.h. One inotify instance of its own, so that the name cache's
// watches and masks stay as they are, and the wake-up's (proofwake.cc),
// whose signal tells a move or a removal at once: the queue of the first
// is then read once per batch of proofs rather than by each.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/fd.h"
#include "platform/nsclock.h"
#include "platform/path.h"
#include "platform/path_int.h"
#include "platform/syscall.h"

static int gfdProof = -1;  // -1 not yet tried, -2 unavailable
static unsigned long gulClock;
static unsigned long gulLostAt;  // the queue overflowed: every chain is unproven
struct WatchInfo {
    int cRefs;
    unsigned long ulBrokenAt;
    BOOL fNames;      // also reports the names made and removed inside
    int wdWake;       // its watch in the wake-up's instance, or -1
    BOOL fGoneArmed;  // which also tells the names taken out of it
};
static std::unordered_map<int, WatchInfo> gmWatch;
static std::unordered_map<int, int> gmWakeToWd;  // wake-up watch -> watch
// The queue goes unread for at most so many proofs, or so long, after
// which the names made by another process are seen.
enum { kcProofsPerRead = 32 };
static const long knsPerRead = 2000000;
static int gcUnread;                   // proofs that trusted it since its reading
static int64_t gllReadNs;              // its last reading (VyrNsNow)
static BOOL gfReadDue;                 // a watch was added since: read it first
static signed char gaiDriveLocal[26];  // 0 not known, 1 local, -1 not provable by watch

/*
** TRUE when inotify sees every change of the drive: not on a volume that
** other machines change.
*/
static BOOL IsLocalDrive(char chDrive, int driveFd) {
    signed char &iLocal = gaiDriveLocal[chDrive - 'A'];
    if (iLocal == 0) {
        struct statfs sfs;
        iLocal = 1;
        if (osFstatfs(driveFd, &sfs) != 0)
            iLocal = -1;
        else
            switch ((unsigned long)sfs.f_type) {
                case NFS_SUPER_MAGIC:
                case SMB_SUPER_MAGIC:
                case 0xFF534D42ul:  // cifs
                case 0xFE534D42ul:  // smb2
                case V9FS_MAGIC:
                case CEPH_SUPER_MAGIC:
                case AFS_SUPER_MAGIC:
                case CODA_SUPER_MAGIC:
                case 0x65735546ul:  // fuse: often a remote file system
                case 0x564cul:      // ncp
                    iLocal = -1;
                    break;
                default:
                    break;
            }
    }
    return iLocal > 0;
}

/*
** An event of the wake-up: a watched directory moved, removed or lost
** breaks the chains that hold it, as in the queue; a name taken out of
** one breaks nothing, but the queue is read before the next proof.
*/
static void OnWakeEvent(int wdWake, uint32_t ulMask) {
    if (ulMask & IN_Q_OVERFLOW) {
        gulLostAt = ++gulClock;
        return;
    }
    if (ulMask & (IN_DELETE | IN_MOVED_FROM)) {
        gfReadDue = TRUE;
        return;
    }
    auto itWake = gmWakeToWd.find(wdWake);
    if (itWake == gmWakeToWd.end())
        return;  // one the run removed itself
    auto it = gmWatch.find(itWake->second);
    if (it != gmWatch.end())
        it->second.ulBrokenAt = ++gulClock;
}

/*
** Applies the queued events: a watched directory moved, removed, changed
** in its link count or lost breaks the chains that hold it; a name made,
** moved or removed in a directory whose names a watch keeps goes to the
** name cache. Events about the entries inside (a name, or a child's
** attributes) break nothing. One read when the queue holds less than a
** buffer: a read with room for one more event left found it empty then.
*/
void VyrProofDrain(void) {
    if (gfdProof < 0)
        return;
    if (VyrWakeRaised())
        VyrWakeRead(OnWakeEvent);
    gcUnread = 0;
    gfReadDue = FALSE;
    gllReadNs = VyrNsNow();
    alignas(struct inotify_event) char achBuf[4096];
    for (;;) {
        ssize_t n = osRead(gfdProof, achBuf, sizeof achBuf);
        if (n < 0 && errno != EAGAIN) {
            // What the queue holds is not known: nothing stands by it.
            gulLostAt = ++gulClock;
            VyrUnkeepAllNames();
        }
        if (n <= 0) {
            VyrKeptQueueRead();
            return;
        }
        for (char *pch = achBuf; pch < achBuf + n;) {
            struct inotify_event *pev = (struct inotify_event *)pch;
            pch += sizeof(struct inotify_event) + pev->len;
            if (pev->mask & IN_Q_OVERFLOW) {
                gulLostAt = ++gulClock;
                VyrUnkeepAllNames();
                continue;
            }
            if (pev->len) {
                VyrNoteKeptEvent(pev->wd, pev->mask, pev->cookie, pev->name);
                continue;
            }
            auto it = gmWatch.find(pev->wd);
            if (it != gmWatch.end())
                it->second.ulBrokenAt = ++gulClock;
            if (pev->mask & IN_IGNORED)
                VyrUnkeepNames(pev->wd, TRUE);
        }
        if ((size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof achBuf) {
            VyrKeptQueueRead();
            return;
        }
    }
}

static void DropWatch(int wd) {
    auto it = gmWatch.find(wd);
    if (it == gmWatch.end() || --it->second.cRefs > 0)
        return;
    if (it->second.fNames) {
        // The names it kept are exact up to the events queued now.
        VyrProofDrain();
        VyrUnkeepNames(wd, FALSE);
        it = gmWatch.find(wd);
    }
    osInotifyRmWatch(gfdProof, wd);
    if (it->second.wdWake >= 0) {
        // Its removal queues an event there, raised at once: read now.
        gmWakeToWd.erase(it->second.wdWake);
        VyrWakeRemove(it->second.wdWake);
        VyrWakeRead(OnWakeEvent);
    }
    gmWatch.erase(it);
}

void VyrDropChain(VyrChain *pChain) {
    for (int i = 0; i < pChain->cWd; i++)
        DropWatch(pChain->awd[i]);
    pChain->cWd = 0;
}

/*
** Watches the directory fd (fNames: and the names inside it); its watch
** number, or -1. A directory watched by several chains keeps every event
** any of them asked for.
*/
static int AddWatch(int fd, BOOL fNames) {
    char achProc[CB_FD_PATH];
    VyrFdPath(fd, achProc);
    uint32_t ulMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_MASK_ADD;
    if (fNames)
        ulMask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    int wd = osInotifyAddWatch(gfdProof, achProc, ulMask);
    if (wd < 0)
        return -1;
    WatchInfo &w = gmWatch[wd];
    if (w.cRefs++ == 0) {
        w.ulBrokenAt = 0;
        w.fNames = FALSE;
        w.wdWake = -1;
        w.fGoneArmed = FALSE;
    }
    // What moved it before its wake-up watch is in the queue alone.
    if (w.wdWake < 0 && VyrWakeReady()) {
        w.wdWake = VyrWakeAdd(fd, FALSE);
        if (w.wdWake >= 0)
            gmWakeToWd[w.wdWake] = wd;
        gfReadDue = TRUE;
    }
    w.fNames = w.fNames || fNames;
    return wd;
}

BOOL VyrWatchChain(char chDrive, int driveFd, const char *pszRel, int fdDir, VyrChain *pChain) {
    pChain->cWd = 0;
    if (gfdProof == -1) {
        gfdProof = osInotifyInit1(IN_NONBLOCK | IN_CLOEXEC);
        if (gfdProof < 0)
            gfdProof = -2;
    }
    if (gfdProof < 0 || !IsLocalDrive(chDrive, driveFd))
        return FALSE;
    VyrProofDrain();
    pChain->ulSince = ++gulClock;
    // Top down, each directory reached through the one above it; once a
    // directory is watched, its name in the one above is looked at again,
    // so that a move before the watch is seen too.
    char ach[PATH_MAX];
    size_t cch = strlen(pszRel);
    if (cch >= sizeof ach)
        return FALSE;
    memcpy(ach, pszRel, cch + 1);
    int fdUp = driveFd;
    VyrFd fdOwnedUp;  // fdUp when opened here, not the caller's
    BOOL fOk = TRUE;
    for (char *pch = ach; fOk;) {
        char *pchEnd = strchr(pch, '/');
        if (pchEnd)
            *pchEnd = 0;
        VyrFd fdOpened(
            pchEnd ? osOpenat(fdUp, pch, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0) : -1);
        int fd = pchEnd ? fdOpened.Get() : fdDir;
        struct stat stHeld, stName;
        fOk = fd >= 0 && pChain->cWd < kcChainMax;
        int wd = fOk ? AddWatch(fd, !pchEnd) : -1;
        if (wd >= 0)
            pChain->awd[pChain->cWd++] = wd;
        fOk = wd >= 0 && osFstat(fd, &stHeld) == 0 &&
              osFstatat(fdUp, pch, &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
              stHeld.st_dev == stName.st_dev && stHeld.st_ino == stName.st_ino;
        fdOwnedUp = std::move(fdOpened);
        fdUp = fd;
        if (!pchEnd)
            break;
        pch = pchEnd + 1;
    }
    if (!fOk || !VyrChainStands(pChain)) {
        VyrDropChain(pChain);
        return FALSE;
    }
    // From now on the queue tells every change of the last one's names.
    VyrKeepNamesByWatch(fdDir, pChain->awd[pChain->cWd - 1]);
    return TRUE;
}

BOOL VyrExtendChain(const VyrChain *pUp, char chDrive, int fdUp, const char *pszName, int fdDir,
                    const struct stat *pstDir, VyrChain *pChain, BOOL fNames) {
    pChain->cWd = 0;
    if (!pUp) {
        int driveFd = VyrGetDriveFd(chDrive);
        return driveFd >= 0 && VyrWatchChain(chDrive, driveFd, pszName, fdDir, pChain);
    }
    if (gfdProof < 0 || pUp->cWd == 0 || pUp->cWd >= kcChainMax)
        return FALSE;
    int wd = AddWatch(fdDir, fNames);
    if (wd < 0)
        return FALSE;
    for (int i = 0; i < pUp->cWd; i++) {
        pChain->awd[i] = pUp->awd[i];
        gmWatch[pUp->awd[i]].cRefs++;
    }
    pChain->cWd = pUp->cWd;
    pChain->awd[pChain->cWd++] = wd;
    // What the chain above saw since it was made counts here too.
    pChain->ulSince = pUp->ulSince;
    // Watched now: a move after this look is seen.
    struct stat st;
    if (osFstatat(fdUp, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != pstDir->st_dev ||
        st.st_ino != pstDir->st_ino) {
        VyrDropChain(pChain);
        return FALSE;
    }
    if (fNames)
        VyrKeepNamesByWatch(fdDir, wd);
    return TRUE;
}

/*
** Reads the queue where a proof cannot do without it: a wake-up raised, a
** watch of the chain (pChain, when not null) with no wake-up, or another
** thread than the one the signal goes to; or once the batch is over.
*/
static void CatchUp(const VyrChain *pChain) {
    BOOL fRead = gfReadDue || VyrWakeRaised() || VyrKeptAwaitsNote() || !VyrWakeReady() ||
                 ++gcUnread >= kcProofsPerRead;
    for (int i = 0; pChain && !fRead && i < pChain->cWd; i++) {
        auto it = gmWatch.find(pChain->awd[i]);
        fRead = it == gmWatch.end() || it->second.wdWake < 0;
    }
    if (!fRead)
        fRead = VyrNsNow() - gllReadNs > knsPerRead;
    if (fRead)
        VyrProofDrain();
}

/*
** A directory is removed only once empty: where its kept names answer for
** a name to be made, the names taken out of it must wake the proof too.
** Asked for only then, so that a removal by the run itself, of names in
** directories it makes none in, raises nothing.
*/
void VyrArmNamesGone(const VyrChain *pChain, int fdDir) {
    auto it = gmWatch.find(pChain->awd[pChain->cWd - 1]);
    if (it == gmWatch.end() || it->second.wdWake < 0 || it->second.fGoneArmed)
        return;
    if (VyrWakeAdd(fdDir, TRUE) != it->second.wdWake) {
        // The names taken out are not told: each proof reads the queue.
        gmWakeToWd.erase(it->second.wdWake);
        it->second.wdWake = -1;
        return;
    }
    it->second.fGoneArmed = TRUE;
    VyrProofDrain();  // those taken out before are in the queue alone
}

void VyrProofCatchUp(void) {
    if (gfdProof >= 0)
        CatchUp(nullptr);
}

BOOL VyrChainStands(const VyrChain *pChain) {
    if (pChain->cWd == 0 || gfdProof < 0)
        return FALSE;
    CatchUp(pChain);
    if (gulLostAt >= pChain->ulSince)
        return FALSE;
    for (int i = 0; i < pChain->cWd; i++) {
        auto it = gmWatch.find(pChain->awd[i]);
        if (it == gmWatch.end() || it->second.ulBrokenAt >= pChain->ulSince)
            return FALSE;
    }
    return TRUE;
}

void VyrProofReset(void) {
    VyrUnkeepAllNames();
    if (gfdProof >= 0)
        osClose(gfdProof);
    gfdProof = -1;
    gmWatch.clear();
    gmWakeToWd.clear();
    VyrWakeReset();
    gcUnread = 0;
    gfReadDue = FALSE;
    memset(gaiDriveLocal, 0, sizeof gaiDriveLocal);
}
