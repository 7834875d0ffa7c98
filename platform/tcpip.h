// The Vyr TCP/IP library: socket initialisation, the interface address
// query of "lan0" and the resolver. Names that would clash with the host's
// own socket calls carry the Tcp prefix.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include "platform/os.h"

enum { VYR_SIOCGIFADDR = 0x690D };

// The Vyr interface request record: 32 bytes.
struct VYRIFREQ {
    char ifr_name[16];
    union {
        struct {
            unsigned short sa_family;
            char sa_data[14];
        } ifru_addr;
        char ifru_raw[16];
    } ifr_ifru;
};
static_assert(sizeof(VYRIFREQ) == 32, "ifreq is 32 bytes");

// 0 when the sockets library is ready; non-zero while TCP/IP is not.
int sock_init(void);
int TcpSocket(int iDomain, int iType, int iProtocol);
// Request VYR_SIOCGIFADDR fills the interface's IPv4 address (family 2,
// address in bytes 4 to 7 of ifr_ifru); "lan0" is the interface that
// machine.conf names. Returns 0 or -1.
int TcpIoctl(int s, int iCmd, char *pData, int cbData);
int soclose(int s);
char *TcpInetNtoa(struct in_addr in);
in_addr_t TcpInetAddr(const char *psz);
// The resolver's lookups: an answer not there within the lookup deadline
// (TCP_LOOKUP_MS) counts as no answer, so that a name server that never
// answers holds no caller longer. The entry is valid until the next one.
struct hostent *TcpGetHostByAddr(const void *pAddr, socklen_t cb, int iType);
struct hostent *TcpGetHostByName(const char *pszName);

// Under 2 s, so that the first screen, start-up's other work included, comes
// within 2 s whatever the name servers do.
enum { TCP_LOOKUP_MS = 1800 };

// The platform's own, for tests: the lookup deadline in milliseconds.
void TcpSetLookupDeadline(ULONG ulMs);
