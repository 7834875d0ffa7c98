// The Vyr machine: a directory with machine.conf and one directory per
// drive letter (VYR_MACHINE, else ~/.vyr), and the mapping of Vyr paths
// onto it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/os.h"

// Reads the environment and machine.conf. On a bad line it prints a message
// naming the file, the line and what is wrong to stderr and returns
// non-zero. Services called before it load the machine themselves.
int VyrMachineInit(void);

// Loads the machine when nothing has yet; its load status.
int VyrMachineLoad(void);

// The machine directory, without a trailing slash.
const char *VyrMachineDir(void);

// The boot drive letter from machine.conf (or 'C' when drive C exists), or
// 0 when there is none.
char VyrBootDrive(void);

// TRUE when the drive's directory exists.
BOOL VyrDriveExists(char chDrive);

// TRUE when machine.conf gives the drive as fs.<letter> = fat.
BOOL VyrDriveIsFat(char chDrive);

// The host interface that "lan0" names, or null for none.
const char *VyrLan0(void);

// The adapter setting: ADAPTER_FIXED with the six bytes of the address,
// ADAPTER_HOST for "host", ADAPTER_NONE for "none".
enum { ADAPTER_FIXED = 0, ADAPTER_HOST = 1, ADAPTER_NONE = 2 };
int VyrAdapter(unsigned char abAddr[6]);

// Maps a Vyr path to the host path of the entry it names, matching each
// existing component without regard to case. The last component need not
// exist: it is then appended as given (and, on a fat drive, checked as an
// 8.3 name when fCreate). Fails with ERROR_INVALID_DRIVE,
// ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE (a path longer than
// cbHost, or a bad 8.3 name) or ERROR_INVALID_NAME; never names anything
// outside the drive directories.
APIRET VyrHostPath(const char *pszVyr, char *achHost, size_t cbHost, BOOL fCreate);

// The program path as the installer sees it: argv0 made absolute against
// the working directory (a bare name found on PATH first, as the shell
// found it), given as a Vyr path when it lies inside a drive, otherwise as
// it was. Returns 0, or non-zero when it does not fit.
int VyrProgramPath(const char *pszArgv0, char *achOut, size_t cbOut);

// TRUE when the host path pszPath names a regular file that may be run, as
// a shell's search of PATH takes one.
BOOL VyrIsHostProgram(const char *pszPath);

// The host directory of a drive ("<machine>/C" or "<machine>/c") into
// achDir; ERROR_INVALID_DRIVE when the drive has no directory.
APIRET VyrDriveDir(char chDrive, char *achDir, size_t cbDir);
