// Host name and IP address discovery through the local TCP/IP stack, with
// the HOSTNAME environment variable as the fallback name.
#include <cstdlib>
#include <cstring>

#include "discovery/discovery.h"
#include "platform/chars.h"
#include "platform/tcpip.h"

// The caller's name and address buffers hold 255 characters and a NUL.
#define HOST_TEXT_MAX 255

// Tries of the sockets library, and the wait after each failed one: the
// stack may still be coming up while the machine boots.
#define SOCK_INIT_TRIES 12
#define SOCK_INIT_WAIT_MS 15000

/*
** Copy pszFrom into the 256-byte caller buffer pszTo, cut to the buffer.
*/
static void CopyHostText(char *pszTo, const char *pszFrom) {
    size_t cch = strlen(pszFrom);
    if (cch > HOST_TEXT_MAX)
        cch = HOST_TEXT_MAX;
    memcpy(pszTo, pszFrom, cch);
    pszTo[cch] = 0;
}

/*
** Return TRUE when psz cannot name a host here: a control character would
** break the lines of the files the name is written into, and a blank or a
** quote would make it more than one word for their readers.
*/
static BOOL IsBadHostName(const char *psz) {
    return VyrHasCtrl(psz) || strpbrk(psz, " \"'") != nullptr;
}

/*
** Ask the stack for the address of interface "lan0" and write it in
** dotted form into achIP (at least 16 bytes). Waits for the sockets
** library while it is not ready. Returns 0 with an address, 1 without.
*/
static int GetLan0Addr(char *achIP) {
    int s = -1;
    BOOL fReady = FALSE;
    for (int i = 0; i < SOCK_INIT_TRIES; i++) {
        if (sock_init() == 0) {
            s = TcpSocket(2, 2, 0);
            fReady = TRUE;
            break;
        }
        DosSleep(SOCK_INIT_WAIT_MS);
    }
    if (!fReady)
        return 1;

    int rc = 1;
    VYRIFREQ ifr;
    memset(&ifr, 0, sizeof(ifr));
    strcpy(ifr.ifr_name, "lan0");
    if (s >= 0 && TcpIoctl(s, VYR_SIOCGIFADDR, (char *)&ifr, sizeof(ifr)) == 0) {
        struct in_addr in;
        memcpy(&in.s_addr, ifr.ifr_ifru.ifru_raw + 4, 4);
        const char *pszDotted = TcpInetNtoa(in);
        if (pszDotted && strlen(pszDotted) < 16) {
            strcpy(achIP, pszDotted);
            rc = 0;
        }
    }
    if (s >= 0)
        soclose(s);
    return rc;
}

/*
** Look pszName up in the resolver. Found: its first address goes into
** pszIP and the official name replaces pszName, and 0 is returned.
** Otherwise both texts stay as they are and 1 is returned.
*/
static int LookUpName(char *pszName, char *pszIP) {
    struct hostent *phe = TcpGetHostByName(pszName);
    if (!phe || !phe->h_name || !phe->h_addr_list || !phe->h_addr_list[0])
        return 1;
    struct in_addr in;
    memcpy(&in.s_addr, phe->h_addr_list[0], 4);
    const char *pszDotted = TcpInetNtoa(in);
    if (!pszDotted)
        return 1;
    CopyHostText(pszIP, pszDotted);
    CopyHostText(pszName, phe->h_name);
    return 0;
}

/*
** Fill the empty buffers pszName and pszIP (256 bytes each) with this
** machine's host name and IP address. The address of "lan0" is named by a
** reverse lookup; without one, HOSTNAME is looked up instead. Prints
** nothing, but may wait up to 180 seconds for the TCP/IP stack. Returns 0
** when both texts are filled, 1 otherwise (texts left empty, or the name
** left as HOSTNAME gave it).
*/
int gethostinfo(char *pszName, char *pszIP) {
    char achIfIP[16];
    if (GetLan0Addr(achIfIP) == 0) {
        in_addr_t ulAddr = TcpInetAddr(achIfIP);
        struct hostent *phe = TcpGetHostByAddr(&ulAddr, 4, 2);
        // A named interface is the answer; HOSTNAME would only guess.
        if (!phe || !phe->h_name)
            return 1;
        CopyHostText(pszName, phe->h_name);
        CopyHostText(pszIP, achIfIP);
        return 0;
    }

    const char *pszEnv = getenv("HOSTNAME");
    if (!pszEnv || IsBadHostName(pszEnv))
        return 1;
    CopyHostText(pszName, pszEnv);
    return LookUpName(pszName, pszIP);
}
