// The Vyr TCP/IP library on the host's sockets. The stack has one LAN
// interface, "lan0", which is the host interface that machine.conf names.
#include "platform/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/machine.h"
#include "platform/syscall.h"
#include "platform/syscall_defaults.h"

enum { VYR_AF_INET = 2 };

/*
** Sockets need no initialisation here: always ready.
*/
int VyrDefaultSockInit(void) {
    return 0;
}

/*
** The Vyr domain and type numbers are the host's own for the Internet
** family and datagrams, so they pass as they are.
*/
int VyrDefaultSocket(int iDomain, int iType, int iProtocol) {
    return socket(iDomain, iType, iProtocol);
}

/*
** The IPv4 address of host interface pszIf, in network order. Returns 0,
** or -1 when the interface does not exist or has no IPv4 address.
*/
int VyrDefaultIfaddr(const char *pszIf, unsigned char abAddr[4]) {
    struct ifaddrs *pifaList;
    if (osGetifaddrs(&pifaList) != 0)
        return -1;
    int rc = -1;
    for (struct ifaddrs *p = pifaList; p; p = p->ifa_next) {
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET && strcmp(p->ifa_name, pszIf) == 0) {
            memcpy(abAddr, &((struct sockaddr_in *)p->ifa_addr)->sin_addr, 4);
            rc = 0;
            break;
        }
    }
    osFreeifaddrs(pifaList);
    return rc;
}

struct hostent *VyrDefaultGetHostByAddr(const void *pAddr, socklen_t cb, int iType) {
    return gethostbyaddr(pAddr, cb, iType);
}

struct hostent *VyrDefaultGetHostByName(const char *pszName) {
    return gethostbyname(pszName);
}

/*
** 0 when the sockets library is ready.
*/
int sock_init(void) {
    return osSockInit();
}

int TcpSocket(int iDomain, int iType, int iProtocol) {
    return osSocket(iDomain, iType, iProtocol);
}

/*
** The interface requests of the stack; only VYR_SIOCGIFADDR on "lan0" is
** known. pData is a VYRIFREQ of cbData bytes. Returns 0 with the address
** filled in (family 2, port 0, the address in bytes 4 to 7 of ifr_ifru),
** or -1: an invalid socket, another request, a short or unnamed record, an
** interface that is not lan0, or lan0 without an address.
*/
int TcpIoctl(int s, int iCmd, char *pData, int cbData) {
    if (s < 0 || osFcntl(s, F_GETFD, 0) == -1)
        return -1;
    if (iCmd != VYR_SIOCGIFADDR || !pData || cbData < (int)sizeof(VYRIFREQ))
        return -1;
    VYRIFREQ *pifr = (VYRIFREQ *)pData;
    if (memchr(pifr->ifr_name, 0, sizeof pifr->ifr_name) == nullptr ||
        strcmp(pifr->ifr_name, "lan0") != 0)
        return -1;
    const char *pszHost = VyrLan0();
    if (!pszHost)
        return -1;
    unsigned char abAddr[4];
    if (osIfaddr(pszHost, abAddr) != 0)
        return -1;
    memset(&pifr->ifr_ifru, 0, sizeof pifr->ifr_ifru);
    pifr->ifr_ifru.ifru_addr.sa_family = VYR_AF_INET;
    memcpy(pifr->ifr_ifru.ifru_raw + 4, abAddr, 4);
    return 0;
}

/*
** Sockets close with the host's ordinary close.
*/
int soclose(int s) {
    return osClose(s);
}

char *TcpInetNtoa(struct in_addr in) {
    return inet_ntoa(in);
}

in_addr_t TcpInetAddr(const char *psz) {
    return inet_addr(psz);
}

struct hostent *TcpGetHostByAddr(const void *pAddr, socklen_t cb, int iType) {
    return osGethostbyaddr(pAddr, cb, iType);
}

struct hostent *TcpGetHostByName(const char *pszName) {
    return osGethostbyname(pszName);
}
