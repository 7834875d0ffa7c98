// The Vyr TCP/IP library on the host's sockets. The stack has one LAN
// interface, "lan0", which is the host interface that machine.conf names.
#include "platform/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <ifaddrs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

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

// How long a caller waits for the resolver.
static ULONG gulLookupMs = TCP_LOOKUP_MS;

// One resolver call at a time: its answer lives in the resolver's own
// static storage until it is copied out.
static std::mutex gmResolver;

enum { C_MAX_ADDRS = 8, CB_MAX_ADDR = 16 };

/*
** One lookup, shared by the caller and the thread that asks the
** resolver: a caller that gives up leaves it to the thread, which frees
** it when it is done.
*/
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool fDone = false;
    // The question.
    bool fByAddr = false;
    std::string strName;
    unsigned char abQuery[CB_MAX_ADDR] = {};
    socklen_t cbQuery = 0;
    int iType = 0;
    // The answer, copied out of the resolver's storage.
    bool fFound = false;
    bool fHasName = false;
    std::string strOfficial;
    int iAddrType = 0;
    int cbAddr = 0;
    int cAddrs = 0;
    unsigned char aabAddr[C_MAX_ADDRS][CB_MAX_ADDR] = {};
};

/*
** Asks the resolver the lookup's question and copies the answer out.
*/
static void RunLookup(const std::shared_ptr<Lookup> &pLookup) {
    Lookup &l = *pLookup;
    {
        std::lock_guard<std::mutex> lockResolver(gmResolver);
        struct hostent *phe = l.fByAddr ? osGethostbyaddr(l.abQuery, l.cbQuery, l.iType)
                                        : osGethostbyname(l.strName.c_str());
        std::lock_guard<std::mutex> lock(l.m);
        if (phe) {
            l.fFound = true;
            l.fHasName = phe->h_name != nullptr;
            if (phe->h_name)
                l.strOfficial = phe->h_name;
            l.iAddrType = phe->h_addrtype;
            l.cbAddr = phe->h_length > 0 && phe->h_length <= CB_MAX_ADDR ? phe->h_length : 0;
            for (int i = 0; l.cbAddr && phe->h_addr_list && phe->h_addr_list[i] && i < C_MAX_ADDRS;
                 i++) {
                memcpy(l.aabAddr[i], phe->h_addr_list[i], (size_t)l.cbAddr);
                l.cAddrs++;
            }
        }
        l.fDone = true;
    }
    l.cv.notify_all();
}

static void *LookupThread(void *pv) {
    auto *ppLookup = (std::shared_ptr<Lookup> *)pv;
    RunLookup(*ppLookup);
    delete ppLookup;
    return nullptr;
}

/*
** Runs the lookup on a thread of its own and waits for its answer at most
** gulLookupMs: a name server that does not answer holds the resolver for
** its timeout per server and per search domain, which nothing bounds
** (NSS modules ignore the resolver's options). A lookup not answered in
** time counts as a failed one. The answer is copied into storage of this
** module, valid until the next lookup, as the resolver's own would be.
*/
static struct hostent *WaitForLookup(const std::shared_ptr<Lookup> &pLookup) {
    static struct hostent he;
    static std::string strOfficial;
    static unsigned char aabAddr[C_MAX_ADDRS][CB_MAX_ADDR];
    static char *apchAddr[C_MAX_ADDRS + 1];
    static char *apchNoAliases[1];
    // The thread takes no signal: the handlers of the main thread stay
    // the only ones to run.
    auto *ppArg = new std::shared_ptr<Lookup>(pLookup);
    sigset_t setAll, setSaved;
    sigfillset(&setAll);
    pthread_sigmask(SIG_SETMASK, &setAll, &setSaved);
    pthread_t thread;
    int iErr = pthread_create(&thread, nullptr, LookupThread, ppArg);
    pthread_sigmask(SIG_SETMASK, &setSaved, nullptr);
    if (iErr != 0) {
        delete ppArg;
        return nullptr;  // no thread to be had: no answer
    }
    pthread_detach(thread);
    std::unique_lock<std::mutex> lock(pLookup->m);
    if (!pLookup->cv.wait_for(lock, std::chrono::milliseconds(gulLookupMs),
                              [&] { return pLookup->fDone; }) ||
        !pLookup->fFound)
        return nullptr;
    strOfficial = pLookup->strOfficial;
    memcpy(aabAddr, pLookup->aabAddr, sizeof aabAddr);
    for (int i = 0; i < pLookup->cAddrs; i++)
        apchAddr[i] = (char *)aabAddr[i];
    apchAddr[pLookup->cAddrs] = nullptr;
    he.h_name = pLookup->fHasName ? &strOfficial[0] : nullptr;
    he.h_aliases = apchNoAliases;
    he.h_addrtype = pLookup->iAddrType;
    he.h_length = pLookup->cbAddr;
    he.h_addr_list = apchAddr;
    return &he;
}

void TcpSetLookupDeadline(ULONG ulMs) {
    gulLookupMs = ulMs;
}

/*
** The name of an address, answered within the lookup deadline or not at
** all. Only the official name and the addresses come back; the aliases
** list is empty.
*/
struct hostent *TcpGetHostByAddr(const void *pAddr, socklen_t cb, int iType) {
    if (pAddr == nullptr || cb > CB_MAX_ADDR)
        return nullptr;
    auto pLookup = std::make_shared<Lookup>();
    pLookup->fByAddr = true;
    memcpy(pLookup->abQuery, pAddr, cb);
    pLookup->cbQuery = cb;
    pLookup->iType = iType;
    return WaitForLookup(pLookup);
}

/*
** The addresses of a name, answered within the lookup deadline or not at
** all, as TcpGetHostByAddr.
*/
struct hostent *TcpGetHostByName(const char *pszName) {
    if (pszName == nullptr)
        return nullptr;
    auto pLookup = std::make_shared<Lookup>();
    pLookup->strName = pszName;
    return WaitForLookup(pLookup);
}
