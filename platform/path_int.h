// What the files of the resolver share: the drive handles (drive.cc) and
// the name cache (namecache.cc), for path.cc.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/stat.h>

#include <cstdint>

#include "platform/os.h"

// The open handle of a drive directory (following a link there, which is
// how a drive lies on a mounted volume), or -1.
int VyrGetDriveFd(char chDrive);
// The host path of a drive whose handle is open.
const char *VyrDriveDirOf(char chDrive);
// Closes every drive handle.
void VyrCloseDrives(void);

// Looks in the directory dirfd for an entry whose name equals pszName
// without regard to ASCII case, and on success writes its name over
// pszName (same length). Returns TRUE when one was found.
// pstDir, when not null, is the directory's status, just taken.
BOOL VyrFindCaseVariant(int dirfd, char *pszName, const struct stat *pstDir = nullptr);
// Looks for pszName in the cached names of the directory dirfd, whose
// status is *pstDir: 1 when it or a case variant is there (its spelling
// written over pszName), 0 when no such name is, -1 when the cache cannot
// tell (the caller then asks the host).
int VyrLookUpNewName(int dirfd, const struct stat *pstDir, char *pszName);
// The most directory handles that lookups keep (path.cc), and how many
// they keep in this process: half the descriptors it may hold, at most that.
enum { kcDirSlotsMax = 512 };
int VyrDirSlotCount(void);

// Drops every cached name list and the inotify handle.
void VyrDropAllDirNames(void);
// How many times the name cache has read a directory so far.
unsigned long VyrDirReadCount(void);

// Names kept by the proof's watch (proof.cc reports to namecache.cc): the
// set of names of the directory fdDir, when it has one that is current, is
// from now on kept exact by the events of the watch wd alone, which the
// proof's queue reads report, with no look at its change time.
void VyrKeepNamesByWatch(int fdDir, int wd);
// A name event of the watch wd.
void VyrNoteKeptEvent(int wd, uint32_t ulMask, uint32_t ulCookie, const char *pszName);
// The proof's queue was read whole, up to now.
void VyrKeptQueueRead(void);
// TRUE while a set kept by watch may lack a name the run made since it
// answered that the name was not there, which the queue then tells: the
// name made is taken at once where the maker says so (VyrNoteMadeName).
BOOL VyrKeptAwaitsNote(void);
// The watch wd keeps its set no longer: its events were read up to now
// (the set stays exact, checked by its change time from now on), or were
// lost (fLost: the set is read again at its next use).
void VyrUnkeepNames(int wd, BOOL fLost);
void VyrUnkeepAllNames(void);
// The answer of the set kept by the watch wd (of the directory dirfd),
// just after a read of the queue, for a name about to be made: as
// VyrLookUpNewName, -1 where wd keeps no set; -2 where it answers only
// once the caller has seen the directory still linked (fStatusTaken).
int VyrLookUpKeptName(int wd, int dirfd, char *pszName, BOOL fStatusTaken);

// Proof by watch (proof.cc): a kept directory and each directory above it
// up to the drive are watched for a move, a removal or a change of their
// link count; while none is seen, the path still names the directory. The
// wake-up tells a move or a removal at once, so the queue is read once per
// batch of proofs (see VyrProofCatchUp).
enum { kcChainMax = 24 };
struct VyrChain {
    int cWd;  // 0: not watched
    int awd[kcChainMax];
    unsigned long ulSince;  // events after this count
};
// Watches the directories of pszRel (as spelled on disk) below driveFd, of
// which fdDir is the last, and proves that each is what its path names
// now. FALSE, and nothing watched, where that cannot be: no inotify, a
// drive on a network volume (whose changes inotify does not see), a path
// too deep, or one that changed meanwhile.
BOOL VyrWatchChain(char chDrive, int driveFd, const char *pszRel, int fdDir, VyrChain *pChain);
// TRUE when no directory of the chain has been moved, removed or lost
// since it was watched, and the queue never overflowed meanwhile.
BOOL VyrChainStands(const VyrChain *pChain);
void VyrDropChain(VyrChain *pChain);
// Reads the proof's queue and applies what it holds.
void VyrProofDrain(void);
// The names kept for the last directory of pChain (its handle fdDir)
// answer for a name to be made: from now on its names taken away wake the
// proof as its move does.
void VyrArmNamesGone(const VyrChain *pChain, int fdDir);
// Reads it where it is due: a move or a removal raised the wake-up, or
// the batch of proofs that trust it unread is over (so many, or so long).
void VyrProofCatchUp(void);
// Watches fdDir, whose status is *pstDir and which is pszName in fdUp, as
// one more directory below the chain pUp (null: below the drive's root),
// into *pChain; FALSE, and nothing watched, where that cannot be. With
// fNames its watch also keeps the names of fdDir (see VyrKeepNamesByWatch).
BOOL VyrExtendChain(const VyrChain *pUp, char chDrive, int fdUp, const char *pszName, int fdDir,
                    const struct stat *pstDir, VyrChain *pChain, BOOL fNames = FALSE);
// Proof by lookup: the directory pszRel (as spelled on disk) below driveFd,
// never through a link, is dev/ino (path.cc).
BOOL VyrProveByLookup(int driveFd, const char *pszRel, dev_t dev, ino_t ino);
// Drops every watch (VyrPathReset).
void VyrProofReset(void);

// The proof's wake-up (proofwake.cc): a second inotify instance watching
// the same directories for their own moves and removals only (with
// fNamesGone: and the names taken out of them), whose events raise SIGIO
// on the thread that opened it, where a handler sets a flag. TRUE when it
// serves the calling thread (opened on the first call).
BOOL VyrWakeReady(void);
// Watches the directory fdDir; its watch number there, or -1.
int VyrWakeAdd(int fdDir, BOOL fNamesGone);
void VyrWakeRemove(int wd);
// TRUE once an event (or another's SIGIO) came since the last reading.
BOOL VyrWakeRaised(void);
// Clears the flag, then reads the queue: pfnEvent for each event, by its
// watch and mask (IN_Q_OVERFLOW also where the reading failed).
void VyrWakeRead(void (*pfnEvent)(int wd, uint32_t ulMask));
// Closes the instance; the next VyrWakeReady opens it again.
void VyrWakeReset(void);
