// Defaults of the host call table that are the platform's own, each
// defined in the file of its concern.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <netdb.h>
#include <sys/socket.h>

#include "platform/os.h"

ULONG VyrDefaultMsCount(void);                                                        // sysinfo.cc
void VyrDefaultSleep(ULONG ulMs);                                                     // sysinfo.cc
int VyrDefaultSockInit(void);                                                         // tcpip.cc
int VyrDefaultSocket(int iDomain, int iType, int iProtocol);                          // tcpip.cc
int VyrDefaultIfaddr(const char *pszIf, unsigned char abAddr[4]);                     // tcpip.cc
struct hostent *VyrDefaultGetHostByAddr(const void *pAddr, socklen_t cb, int iType);  // tcpip.cc
struct hostent *VyrDefaultGetHostByName(const char *pszName);                         // tcpip.cc
APIRET VyrDefaultProtman(void *pReqBlock);                                            // protman.cc
int VyrDefaultPermAddr(const char *pszIf, unsigned char abAddr[6]);                   // protman.cc
