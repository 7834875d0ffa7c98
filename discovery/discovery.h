// What start-up and the configuration run find out about the machine: the
// host name and address, the adapter address, the generator and the node
// token.
#pragma once

#include "platform/os.h"

int gethostinfo(char *pszName, char *pszIP);
void randseed(ULONG ulSeed);
int mkrand(void);
int getaddr(char *pszAddr);
int Mkuuidtkn(char chDrive);
// The i-th text of twelve digits that getaddr or Mkuuidtkn drew at random
// in this process (0 the first), or null past the last.
const char *QueryDrawnDigits(int i);

// The permanent station address of the adapter, from the protocol manager:
// 0 with the six bytes in abAddr, non-zero when there is none (no protocol
// manager, a refused or unexpected answer, no memory, an all-zero address).
int QueryStationAddr(UCHAR abAddr[6]);
