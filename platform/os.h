// The Vyr system services the installer calls: types, error numbers and the
// Dos... file, information and device services. Paths are Vyr paths
// ("C:\opt\dcelocal", "/" accepted as a separator); see machine.h for how
// they map onto the machine directory.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
typedef uint32_t BOOL;
typedef ULONG APIRET;
typedef ULONG HDIR;
typedef ULONG HFILE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Host error numbers, as the Vyr host reports them.
enum {
    NO_ERROR = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DRIVE = 15,
    ERROR_CURRENT_DIRECTORY = 16,
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_OPEN_FAILED = 110,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_DISK_FULL = 112,
    ERROR_INVALID_LEVEL = 124,
    ERROR_INVALID_NAME = 123,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_FILENAME_EXCED_RANGE = 206,
};

// File attributes (attrFile).
enum {
    FILE_NORMAL = 0x00,
    FILE_READONLY = 0x01,
    FILE_HIDDEN = 0x02,
    FILE_SYSTEM = 0x04,
    FILE_DIRECTORY = 0x10,
    FILE_ARCHIVED = 0x20,
};

// The search mask that returns every file and directory (0x37); in a
// mask's second byte, the attributes that an entry must have.
enum {
    FILE_ATTR_ALL = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED,
    MUST_HAVE_SHIFT = 8,
    // Host extension: a search whose caller needs only each entry's kind
    // (a walk that removes what it finds) leaves hidden, system and
    // archive clear and costs no read of them; read-only still shows. The
    // times and sizes are left zero.
    FIND_KIND_ONLY = 0x10000,
};

// The longest Vyr path, its terminating NUL included.
enum { CCHMAXPATH = 260 };
enum { FIL_STANDARD = 1 };
enum {
    DCPY_EXISTING = 1,
    // Host extension: the copy of a package member (XCOPY), which a
    // re-install mends, is put in place whole but not synced.
    DCPY_NOSYNC = 0x100,
};
enum { DSPI_WRTTHRU = 0x10 };
enum { HDIR_CREATE = 0xFFFFFFFFu };
enum { QSV_BOOT_DRIVE = 5, QSV_MS_COUNT = 14 };

// Packed date and time words, as FAT stores them.
struct FDATE {
    USHORT usDate;
};
struct FTIME {
    USHORT usTime;
};

// The standard information record: 24 bytes.
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
};
enum { CB_FILESTATUS3 = 24 };  // the length a caller passes with the record
static_assert(sizeof(FILESTATUS3) == CB_FILESTATUS3, "FILESTATUS3 is 24 bytes");

// One entry of a directory search at the standard level.
struct FILEFINDBUF3 {
    ULONG oNextEntryOffset;
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;
    ULONG cbFileAlloc;
    ULONG attrFile;
    UCHAR cchName;
    char achName[256];
};

struct COUNTRYCODE {
    ULONG country;
    ULONG codepage;
};

// File services. Every call returns NO_ERROR or a host error number.
APIRET DosCreateDir(const char *pszDirName, void *peaop2);
APIRET DosDelete(const char *pszFile);
APIRET DosDeleteDir(const char *pszDir);
APIRET DosCopy(const char *pszSource, const char *pszTarget, ULONG ulOption);
APIRET DosQueryPathInfo(const char *pszPath, ULONG ulInfoLevel, void *pInfoBuf, ULONG cbInfoBuf);
APIRET DosSetPathInfo(const char *pszPath, ULONG ulInfoLevel, void *pInfoBuf, ULONG cbInfoBuf,
                      ULONG flOptions);
// pszFileSpec is "<dir>\*.*" (or another pattern with * and ?); *phdir is
// HDIR_CREATE on entry. cbBuf must hold the entry's fixed part and its name.
APIRET DosFindFirst(const char *pszFileSpec, HDIR *phdir, ULONG flAttribute, void *pfindbuf,
                    ULONG cbBuf, ULONG *pcFileNames, ULONG ulInfoLevel);
APIRET DosFindNext(HDIR hDir, void *pfindbuf, ULONG cbfindbuf, ULONG *pcFilenames);
APIRET DosFindClose(HDIR hDir);

// Information services.
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, void *pBuf, ULONG cbBuf);
APIRET DosMapCase(ULONG cb, const COUNTRYCODE *pcc, char *pch);
APIRET DosSleep(ULONG msec);

// DosOpen's open flags and open mode, as the protocol manager is opened:
// an existing device only; read/write, shared with all, not inherited,
// errors returned to the caller.
enum {
    OPEN_ACTION_OPEN_IF_EXISTS = 0x0001,
    OPEN_ACCESS_READWRITE = 0x0002,
    OPEN_SHARE_DENYNONE = 0x0040,
    OPEN_FLAGS_NOINHERIT = 0x0080,
    OPEN_FLAGS_FAIL_ON_ERROR = 0x2000,
};

// Devices: only "\DEV\PROTMAN$", the protocol manager (protman.cc).
APIRET DosOpen(const char *pszFileName, HFILE *pHf, ULONG *pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void *peaop2);
APIRET DosDevIOCtl(HFILE hDevice, ULONG ulCategory, ULONG ulFunction, void *pParams,
                   ULONG cbParmLenMax, ULONG *pcbParmLen, void *pData, ULONG cbDataLenMax,
                   ULONG *pcbDataLen);
APIRET DosClose(HFILE hFile);

// 16:16 addresses of the driver world. A flat pointer given to DosFlatToSel
// gets a selector:offset value that DosSelToFlat turns back; 0 maps to null.
ULONG DosFlatToSel(void *p);
void *DosSelToFlat(ULONG ulSel);
