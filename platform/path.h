// The platform's own view of Vyr paths: where an entry lies on the host,
// whether it exists, and the checks for names that are created. Other
// folders use VyrHostPath (machine.h); the platform's services use this.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/stat.h>
#include <limits.h>
#include <time.h>

#include <cstddef>

#include "platform/os.h"

// One resolved Vyr path. Every host operation on the entry is made on
// pszName relative to fdParent, a handle reached by a walk that refused a
// link at every component, so that a link swapped in later cannot redirect
// it; achHost is for messages and comparisons only. The path holds
// fdParent (a reference on a shared slot, or a handle of its own) until it
// is released: when it goes out of scope, or earlier by VyrReleasePath, so
// that every way out of a service gives it back.
struct VyrPath {
    char achHost[PATH_MAX];      // host path of the entry
    size_t cchParent = 0;        // achHost[0, cchParent) is its directory
    const char *pszName = "";    // its name in fdParent ("." for a drive root)
    char chDrive = 0;            // 'A'..'Z'
    BOOL fRoot = FALSE;          // the drive's root directory
    BOOL fExists = FALSE;        // st holds its lstat
    BOOL fFromSearch = FALSE;    // st is as the search of its directory saw it
    int fdParent = -1;           // its directory (the drive's for a root)
    int iDirRef = -1;            // the shared handle it holds (path.cc)
    unsigned long ulDirGen = 0;  // which opening of that slot
    struct stat st;

    VyrPath() {
        achHost[0] = 0;
    }
    ~VyrPath();
    VyrPath(VyrPath &&other) noexcept;
    VyrPath &operator=(VyrPath &&other) noexcept;
    VyrPath(const VyrPath &) = delete;
    VyrPath &operator=(const VyrPath &) = delete;
};

// Resolves a Vyr path: every directory on the way must exist (matched
// without regard to case, never through a link); the entry itself need not.
// With fCreate, a name that does not exist must be one that may be created
// on the drive (ERROR_FILENAME_EXCED_RANGE or ERROR_INVALID_NAME).
// A path that held a directory gives it back first.
APIRET VyrResolve(const char *pszVyr, BOOL fCreate, VyrPath *pPath);

// iDirRef of a path whose directory is an open search's (find.cc): it
// borrows that search's handle, for the one service call, and ulDirGen
// names the search.
enum { VYR_REF_SEARCH = -3 };

// As VyrResolve (no entry to be made), but where the path's directory is
// one that an open search holds (named by the same text), the entry is
// reached through the search's handle, and a directory below through a
// handle opened from it: a walk goes down the tree it found, never again
// by path from the drive. With fFound the entry that search returned last
// is taken as it saw it, once. A search whose directory was moved away is
// left: ERROR_PATH_NOT_FOUND for each path in it. A path that a search
// walks, but that now names another directory, gives ERROR_ACCESS_DENIED.
APIRET VyrResolveWalk(const char *pszVyr, BOOL fFound, VyrPath *pPath);

// TRUE when the directory of search ulGen still is the one its path
// names (the watches, else a lookup from the drive); after one FALSE it
// stays FALSE and the search returns no more entries.
BOOL VyrProveSearch(unsigned long ulGen);

// TRUE when the directory that pPath holds still is the one its path
// names: the last proof before a change made through it, so that the
// window left is the one system call between the two.
BOOL VyrProvePath(const VyrPath *pPath);

// For an entry to be made later by a walk of its own from the drive, the
// way every lookup goes (openat2, never through a link, never out of the
// drive): the drive's handle and the entry's host path below it, within
// pPath->achHost. FALSE where no such walk is to be had.
BOOL VyrBelowDrive(const VyrPath *pPath, int *pfdDrive, const char **ppszRel);

// Gives back the directory handle of a path before its end, for a service
// that goes on without it; a second call does nothing.
void VyrReleasePath(VyrPath *pPath);

// Drops what the open searches saw of the entries they returned last, for
// a service that changes an entry through a handle (find.cc).
void VyrForgetFound(void);

// TRUE when pszName holds nothing a Vyr name cannot: no '\', ':', '*',
// '?', '"', '<', '>', '|', '/' and no control character. The search leaves
// an entry of any other name out, so a walker never joins such a name to
// a path (where its '\' or ".." would be read) and leaves the directory
// that holds it, with the error of a directory that is not empty.
BOOL VyrNameFits(const char *pszName);

// Opens the entry itself (flOpen, never through a link) relative to its
// held directory; when it existed at the lookup, only that same entry
// (else -1 with ESTALE). Returns a descriptor, or -1 with errno.
int VyrOpenEntry(const VyrPath *pPath, int flOpen);

// The name under /proc by which a call that takes a path reaches the
// entry that descriptor fd holds, never another one; ach holds
// CB_FD_PATH characters.
enum { CB_FD_PATH = 32 };
void VyrFdPath(int fd, char *ach);

// NO_ERROR when pszName may be created on a drive (fFat: an 8.3 name).
APIRET VyrCheckNewName(const char *pszName, BOOL fFat);

// The host error number for an errno value: the one map of every service.
APIRET VyrErrno(int iErrno);

// The drive that holds an absolute host path, and the rest of the path
// below the drive directory; 0 when it is on no drive (machine.cc).
char VyrDriveOfHostPath(const char *pszAbs, const char **ppszRest);

// Forgets the directories of past lookups (paths that hold one keep it);
// a service that removes or renames a directory calls it.
void VyrForgetParent(void);
// The same, for the directory pDir names only: the directory of pDir's
// own lookup, when it is the one kept, is not inside it and stays.
void VyrForgetBelow(const VyrPath *pDir);

// The run made the file or directory pszName in dirfd, the directory of
// its last lookup: the cached names take it, so that the next lookup there
// needs no reading of the directory (namecache.cc).
void VyrNoteMadeName(int dirfd, const char *pszName);
void VyrNoteMadeDir(int dirfd, const char *pszName);

// A name the run is about to make in dirfd, as VyrNoteMadeName says, but
// on another thread: until VyrNoteNameMade tells that it is done, a move
// of the directory's change time is taken as the run's own, since its
// time is not known yet. Another's change in that window goes unseen by
// the change time, as one in the window between a lookup and a change
// made at once does; a watch still tells it. *pNote names the list that
// awaits the name, for VyrNoteNameMade.
struct VyrNameNote {
    dev_t dev;
    ino_t ino;
    unsigned long ulGen;  // 0: none awaits it
};
void VyrNoteNameToMake(int dirfd, const char *pszName, VyrNameNote *pNote);
// The name of pNote was made, its change done by *ptsMade (a time taken
// after it), or was not (fMade FALSE).
void VyrNoteNameMade(const VyrNameNote *pNote, const char *pszName, BOOL fMade,
                     const struct timespec *ptsMade);
// The run just made the directory pPath names (pszVyr, as asked for): its
// handle is kept at once, proven by the watches of the directory above.
void VyrKeepMadeDir(const VyrPath *pPath, const char *pszVyr);
// The run renamed pszFrom to pszTo in the directory (dev, ino), or
// exchanged the two (fExchange), just now: the events of it that a watch
// of the directory queued are its own (namecache.cc).
void VyrNoteOwnMove(dev_t dev, ino_t ino, const char *pszFrom, const char *pszTo, BOOL fExchange);

// A walk began (a search with no other open): the host's lock table is
// read again before the next removal of a file (file.cc).
void VyrLockTableStale(void);

// Drops cached directories and drive handles (VyrMachineReset calls it).
void VyrPathReset(void);
