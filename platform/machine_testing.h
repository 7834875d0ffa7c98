// The machine's services for tests and fuzz targets: its parser, and a
// reload between cases.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/machine.h"

// Forgets the loaded machine, so that the next service loads it again (tests
// that switch VYR_MACHINE between cases).
void VyrMachineReset(void);

// The settings of machine.conf, as its parser gives them.
enum { LAN0_UNSET = 0, LAN0_NONE = 1, LAN0_NAMED = 2 };
struct VyrMachineConf {
    char chBoot;          // 'A'..'Z', or 0 when not given
    unsigned long flFat;  // bit n: drive 'A' + n is fat
    int iAdapter;         // as VyrAdapter returns it
    unsigned char abAddr[6];
    int iLan0;  // LAN0_UNSET, LAN0_NONE, or LAN0_NAMED: achLan0 names it
    char achLan0[16];
};

// Parses the text of a machine.conf (cb bytes, need not be terminated) into
// *pConf, starting from the defaults. Each bad line is reported to pErr (when
// not null) as "<pszFile>:<line>: <what is wrong>". Returns 0, or the number
// of bad lines.
int VyrParseMachineConf(const char *pch, size_t cb, const char *pszFile, VyrMachineConf *pConf,
                        FILE *pErr);
