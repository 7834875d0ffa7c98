// The protocol manager device "\DEV\PROTMAN$" and the 16:16 addresses of
// the driver world. The device answers the station address query with the
// adapter that machine.conf names: fixed bytes, the host interface behind
// lan0, or no device at all.
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "platform/syscall_defaults.h"

enum {
    PM_CATEGORY = 0x81,
    PM_FUNCTION = 0x58,
    PM_REQ_SIZE = 16,
    PM_GET_INFO = 11,  // the one request the device knows
    // Answers in rb_status, as NDIS numbers them.
    PM_SUCCESS = 0,
    PM_INVALID_PARAMETER = 7,
    PM_INVALID_FUNCTION = 8,
    PM_BUFFER_TOO_SMALL = 13,
    // Offsets in the request block.
    RB_OPCODE = 0,
    RB_STATUS = 2,
    RB_POINTER1 = 4,
    RB_WORD1 = 12,
    // The common characteristics table and the fields of it we fill.
    CC_SIZE = 64,
    CC_VERSION = 2,
    CC_NAME = 10,
    CC_SPECIFIC = 40,
    // The specific characteristics table of the adapter.
    MC_SIZE = 128,
    MC_NAME = 2,
    MC_ADDRSIZE = 18,
    MC_PADDR = 20,
    MC_CADDR = 36,
};

enum { PM_HANDLE_BASE = 0x7A00, PM_MAX_OPEN = 8 };
static BOOL gafOpen[PM_MAX_OPEN];

// The adapter driver's specific characteristics table: device storage
// that outlives every request.
static unsigned char gabMcTable[MC_SIZE];

/*
** The permanent address of interface pszIf as its driver reports it.
** Returns 0 with six bytes in abAddr, non-zero when the driver has none.
*/
int VyrDefaultPermAddr(const char *pszIf, unsigned char abAddr[6]) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return 1;
    alignas(struct ethtool_perm_addr) unsigned char abReq[sizeof(struct ethtool_perm_addr) + 32];
    struct ethtool_perm_addr *pepa = (struct ethtool_perm_addr *)abReq;
    memset(abReq, 0, sizeof abReq);
    pepa->cmd = ETHTOOL_GPERMADDR;
    pepa->size = 32;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, pszIf, IFNAMSIZ - 1);
    ifr.ifr_data = (char *)abReq;
    int rc = ioctl(s, SIOCETHTOOL, &ifr) == 0 && pepa->size >= 6 ? 0 : 1;
    close(s);
    if (rc == 0)
        memcpy(abAddr, abReq + sizeof(struct ethtool_perm_addr), 6);
    return rc;
}

static BOOL IsZeroAddr(const unsigned char abAddr[6]) {
    for (int i = 0; i < 6; i++) {
        if (abAddr[i] != 0)
            return FALSE;
    }
    return TRUE;
}

/*
** The station address of the host interface behind lan0, the one that
** carries the address TCP/IP reports, so that the NetBIOS name and the
** node token name the same card as the address: its permanent address,
** or, where the driver keeps none (virtual interfaces), the hardware
** address the interface has. All zero without lan0, or when it has no
** hardware address.
*/
static void GetHostStationAddr(unsigned char abAddr[6]) {
    memset(abAddr, 0, 6);
    const char *pszIf = VyrLan0();
    if (!pszIf)
        return;
    if (osPermaddr(pszIf, abAddr) == 0 && !IsZeroAddr(abAddr))
        return;
    memset(abAddr, 0, 6);
    struct ifaddrs *pifaList;
    if (osGetifaddrs(&pifaList) != 0)
        return;
    for (const struct ifaddrs *p = pifaList; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || strcmp(p->ifa_name, pszIf) != 0)
            continue;
        const struct sockaddr_ll *psll = (const struct sockaddr_ll *)p->ifa_addr;
        if (psll->sll_halen >= 6)
            memcpy(abAddr, psll->sll_addr, 6);
        break;
    }
    osFreeifaddrs(pifaList);
}

/*
** The protocol manager's answer to one request block, in place. The only
** request is 11, the characteristics of the adapter's driver: without a
** buffer of CC_SIZE bytes it answers 13 with the length it needs in
** rb_word1; with one it fills a common characteristics table there whose
** cc_specific leads to the adapter's specific table, and answers 0 with
** the table's address in rb_pointer1. Returns NO_ERROR: the request was
** delivered, whatever the answer.
*/
APIRET VyrDefaultProtman(void *pReqBlock) {
    unsigned char *pb = (unsigned char *)pReqBlock;
    if (GetU16(pb, RB_OPCODE) != PM_GET_INFO) {
        PutU16(pb, RB_STATUS, PM_INVALID_FUNCTION);
        return NO_ERROR;
    }
    ULONG ulBuf = GetU32(pb, RB_POINTER1);
    if (ulBuf == 0 || GetU16(pb, RB_WORD1) < CC_SIZE) {
        PutU16(pb, RB_STATUS, PM_BUFFER_TOO_SMALL);
        PutU16(pb, RB_WORD1, CC_SIZE);
        return NO_ERROR;
    }
    unsigned char *pcc = (unsigned char *)DosSelToFlat(ulBuf);
    if (!pcc) {
        PutU16(pb, RB_STATUS, PM_INVALID_PARAMETER);
        return NO_ERROR;
    }

    unsigned char abAddr[6];
    int iAdapter = VyrAdapter(abAddr);
    if (iAdapter == ADAPTER_HOST)
        GetHostStationAddr(abAddr);
    else if (iAdapter != ADAPTER_FIXED)
        memset(abAddr, 0, 6);
    memset(gabMcTable, 0, sizeof gabMcTable);
    PutU16(gabMcTable, 0, MC_SIZE);
    memcpy(gabMcTable + MC_NAME, "DIX+802.3", 9);
    PutU16(gabMcTable, MC_ADDRSIZE, 6);
    memcpy(gabMcTable + MC_PADDR, abAddr, 6);
    memcpy(gabMcTable + MC_CADDR, abAddr, 6);

    memset(pcc, 0, CC_SIZE);
    PutU16(pcc, 0, CC_SIZE);
    PutU16(pcc, CC_VERSION, 0x0200);
    memcpy(pcc + CC_NAME, "VYRMAC$", 7);
    PutU32(pcc, CC_SPECIFIC, DosFlatToSel(gabMcTable));

    PutU32(pb, RB_POINTER1, ulBuf);
    PutU16(pb, RB_STATUS, PM_SUCCESS);
    return NO_ERROR;
}

/*
** TRUE when psz names the protocol manager; case does not matter and "/"
** may stand for "\".
*/
static BOOL IsProtmanName(const char *psz) {
    static const char achName[] = "\\DEV\\PROTMAN$";
    for (size_t i = 0;; i++) {
        char ch = psz[i];
        if (ch == '/')
            ch = '\\';
        if (ch >= 'a' && ch <= 'z')
            ch = (char)(ch - 'a' + 'A');
        if (ch != achName[i])
            return FALSE;
        if (ch == 0)
            return TRUE;
    }
}

/*
** Opens a device. Only the protocol manager exists, and only when
** machine.conf gives an adapter. Returns NO_ERROR with the handle in *pHf
** (and "existed", 1, in *pulAction), or ERROR_FILE_NOT_FOUND.
*/
APIRET DosOpen(const char *pszFileName, HFILE *pHf, ULONG *pulAction, ULONG cbFile,
               ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode, void *peaop2) {
    (void)cbFile;
    (void)ulAttribute;
    (void)fsOpenFlags;
    (void)fsOpenMode;
    (void)peaop2;
    if (!pszFileName || !pHf)
        return ERROR_INVALID_PARAMETER;
    unsigned char abAddr[6];
    if (!IsProtmanName(pszFileName) || VyrAdapter(abAddr) == ADAPTER_NONE)
        return ERROR_FILE_NOT_FOUND;
    for (int i = 0; i < PM_MAX_OPEN; i++) {
        if (!gafOpen[i]) {
            gafOpen[i] = TRUE;
            *pHf = PM_HANDLE_BASE + (HFILE)i;
            if (pulAction)
                *pulAction = 1;
            return NO_ERROR;
        }
    }
    return ERROR_TOO_MANY_OPEN_FILES;
}

static BOOL IsOpenHandle(HFILE hf) {
    return hf >= PM_HANDLE_BASE && hf < PM_HANDLE_BASE + PM_MAX_OPEN &&
           gafOpen[hf - PM_HANDLE_BASE];
}

/*
** Category 0x81, function 0x58 hands the 16-byte request block in pParams
** to the protocol manager, which answers in it. Returns the delivery's
** result: ERROR_INVALID_HANDLE, ERROR_INVALID_FUNCTION for another
** request, ERROR_INVALID_PARAMETER for a packet shorter than the block.
*/
APIRET DosDevIOCtl(HFILE hDevice, ULONG ulCategory, ULONG ulFunction, void *pParams,
                   ULONG cbParmLenMax, ULONG *pcbParmLen, void *pData, ULONG cbDataLenMax,
                   ULONG *pcbDataLen) {
    (void)pData;
    (void)cbDataLenMax;
    (void)pcbDataLen;
    if (!IsOpenHandle(hDevice))
        return ERROR_INVALID_HANDLE;
    if (ulCategory != PM_CATEGORY || ulFunction != PM_FUNCTION)
        return ERROR_INVALID_FUNCTION;
    if (!pParams || cbParmLenMax < PM_REQ_SIZE)
        return ERROR_INVALID_PARAMETER;
    if (pcbParmLen)
        *pcbParmLen = PM_REQ_SIZE;
    return osProtman(pParams);
}

APIRET DosClose(HFILE hFile) {
    if (!IsOpenHandle(hFile))
        return ERROR_INVALID_HANDLE;
    gafOpen[hFile - PM_HANDLE_BASE] = FALSE;
    return NO_ERROR;
}

// 16:16 addresses. Each selector stands for the 64 KB that follow the
// first flat address given for it, so that every address inside a block
// (a table and its fields) maps with an offset.
enum { SEL_FIRST = 0x1000, SEL_STEP = 8, SEL_SLOTS = 256, SEG_SIZE = 0x10000 };
static uintptr_t gauSelBase[SEL_SLOTS];
static int gcSel, giSelReuse;

/*
** The 16:16 address of p; 0 for null. When every selector is taken the
** oldest is given anew.
*/
ULONG DosFlatToSel(void *p) {
    if (!p)
        return 0;
    uintptr_t u = (uintptr_t)p;
    for (int i = 0; i < gcSel; i++) {
        if (u >= gauSelBase[i] && u - gauSelBase[i] < SEG_SIZE)
            return (ULONG)(SEL_FIRST + i * SEL_STEP) << 16 | (ULONG)(u - gauSelBase[i]);
    }
    int i;
    if (gcSel < SEL_SLOTS) {
        i = gcSel++;
    } else {
        i = giSelReuse;
        giSelReuse = (giSelReuse + 1) % SEL_SLOTS;
    }
    gauSelBase[i] = u;
    return (ULONG)(SEL_FIRST + i * SEL_STEP) << 16;
}

/*
** The flat address of a 16:16 address that DosFlatToSel gave; null for 0
** and for a selector it never gave.
*/
void *DosSelToFlat(ULONG ulSel) {
    ULONG ulSelector = ulSel >> 16;
    if (ulSelector < SEL_FIRST || (ulSelector - SEL_FIRST) % SEL_STEP != 0)
        return nullptr;
    ULONG i = (ulSelector - SEL_FIRST) / SEL_STEP;
    if (i >= (ULONG)gcSel)
        return nullptr;
    return (void *)(gauSelBase[i] + (ulSel & 0xFFFF));
}
