// The adapter's permanent station address from the NDIS protocol manager,
// the pseudo-random digits that stand in for it, and the node token file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/discovery.h"
#include "platform/tempfile.h"

// The protocol manager's request packet; addresses are 16:16.
struct ReqBlock {
    USHORT rb_opcode;
    USHORT rb_status;
    ULONG rb_pointer1;
    ULONG rb_pointer2;
    USHORT rb_word1;
    USHORT rb_pad;
};
static_assert(sizeof(ReqBlock) == 16, "ReqBlock is 16 bytes");

#define PM_GET_PM_INFO 11
#define PM_STATUS_OK 0
#define PM_STATUS_SMALL 13
#define IOCTL_CAT_PROTMAN 0x81
#define IOCTL_FUNC_PROTMAN 0x58
#define CC_SPECIFIC_OFFSET 40
#define MC_PADDR_OFFSET 20

#define RAND_MODULUS 714025u
#define RAND_MULTIPLIER 4096u
#define RAND_INCREMENT 150889u

// Generator state; below RAND_MODULUS once seeded, 0 before.
static ULONG _MkLastRand = 0;

/*
** Seed the generator. Called once per process, before anything draws.
*/
void randseed(ULONG ulSeed) {
    _MkLastRand = ulSeed % RAND_MODULUS;
}

/*
** Advance the generator and return its new state scaled to 0..15. Every
** intermediate value stays below 2^32 for a state below the modulus.
*/
int mkrand(void) {
    _MkLastRand = (_MkLastRand * RAND_MULTIPLIER + RAND_INCREMENT) % RAND_MODULUS;
    return (int)((_MkLastRand * 16u) / RAND_MODULUS);
}

/*
** One request to the protocol manager with rb as the parameter packet.
** Returns the result of the device call; the answer is in rb.
*/
static APIRET AskProtman(HFILE hf, ReqBlock *prb) {
    ULONG cbParm = sizeof(*prb);
    return DosDevIOCtl(hf, IOCTL_CAT_PROTMAN, IOCTL_FUNC_PROTMAN, prb, sizeof(*prb), &cbParm,
                       nullptr, 0, nullptr);
}

/*
** Ask the protocol manager for its common characteristics table and read
** the permanent address from the adapter's specific table. The first
** request only learns the reply length. Returns 0 with the six bytes in
** abAddr (whatever the table's address size says), 1 otherwise.
*/
static int ReadPermanentAddr(HFILE hf, UCHAR abAddr[6]) {
    ReqBlock rb;
    memset(&rb, 0, sizeof(rb));
    rb.rb_opcode = PM_GET_PM_INFO;
    if (AskProtman(hf, &rb) != NO_ERROR || rb.rb_status != PM_STATUS_SMALL)
        return 1;

    void *pReply = malloc(rb.rb_word1);
    if (!pReply)
        return 1;
    rb.rb_pointer1 = DosFlatToSel(pReply);
    int rc = 1;
    if (AskProtman(hf, &rb) == NO_ERROR && rb.rb_status == PM_STATUS_OK) {
        const UCHAR *pcc = (const UCHAR *)DosSelToFlat(rb.rb_pointer1);
        if (pcc) {
            ULONG ulSpecific;
            memcpy(&ulSpecific, pcc + CC_SPECIFIC_OFFSET, sizeof(ulSpecific));
            const UCHAR *pmc = (const UCHAR *)DosSelToFlat(ulSpecific);
            if (pmc) {
                memcpy(abAddr, pmc + MC_PADDR_OFFSET, 6);
                rc = 0;
            }
        }
    }
    free(pReply);
    return rc;
}

/*
** Run the station address query. Prints nothing. Returns 0 with the
** address in abAddr, 1 when there is none (an all-zero address included).
*/
int QueryStationAddr(UCHAR abAddr[6]) {
    HFILE hf;
    ULONG ulAction;
    if (DosOpen("\\DEV\\PROTMAN$", &hf, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                    OPEN_ACCESS_READWRITE,
                nullptr) != NO_ERROR)
        return 1;
    int rc = ReadPermanentAddr(hf, abAddr);
    DosClose(hf);
    if (rc != 0)
        return rc;
    for (int i = 0; i < 6; i++) {
        if (abAddr[i] != 0)
            return 0;
    }
    return 1;
}

/*
** The hexadecimal digit of a generator value 0..15, upper case.
*/
static char RandDigit(void) {
    int v = mkrand();
    return (char)(v < 10 ? '0' + v : 'A' + v - 10);
}

// The twelve-digit texts drawn at random in this process, for a preview
// to mark: another run draws others.
enum { C_DRAWN = 8 };
static char gaachDrawn[C_DRAWN][13];
static int gcDrawn;

/*
** Draws twelve random digits into achDigits and keeps them as drawn.
*/
static void DrawDigits(char achDigits[13]) {
    for (int i = 0; i < 12; i++)
        achDigits[i] = RandDigit();
    achDigits[12] = 0;
    if (gcDrawn < C_DRAWN)
        memcpy(gaachDrawn[gcDrawn++], achDigits, 13);
}

const char *QueryDrawnDigits(int i) {
    return i >= 0 && i < gcDrawn ? gaachDrawn[i] : nullptr;
}

/*
** Write the default NetBIOS name into pszAddr (at least 13 bytes): the
** adapter address as twelve lower-case hexadecimal digits, or twelve
** random digits when there is no address. Returns 0.
*/
int getaddr(char *pszAddr) {
    UCHAR abAddr[6];
    if (QueryStationAddr(abAddr) == 0) {
        for (int i = 0; i < 6; i++)
            snprintf(pszAddr + 2 * i, 3, "%02x", abAddr[i]);
        pszAddr[12] = 0;
    } else {
        DrawDigits(pszAddr);
    }
    return 0;
}

// The address of the node token; null for random digits.
static int PutNodeToken(FILE *pf, const void *pv) {
    const UCHAR *pbAddr = (const UCHAR *)pv;
    if (pbAddr) {
        for (int i = 0; i < 6; i++) {
            if (fprintf(pf, "%02X", pbAddr[i]) < 0)
                return BODY_FAILED_QUIETLY;
        }
        return BODY_WRITTEN;
    }
    char achDigits[13];
    DrawDigits(achDigits);
    for (int i = 0; i < 12; i++) {
        if (fprintf(pf, "%1c", achDigits[i]) < 0)
            return BODY_FAILED;
    }
    return BODY_WRITTEN;
}

/*
** Write the node token \opt\dcelocal\etc\uuid.tkn on drive chDrive: the
** adapter address, or random digits drawn only once the file is open,
** as twelve upper-case hexadecimal digits without a line end. Returns 0,
** or 6 when the file cannot be opened, written or closed.
*/
int Mkuuidtkn(char chDrive) {
    static const VyrWriter writer = {"\n***** Error - Could not open uuid.tkn file.\n",
                                     "\n***** Error - Could write to uuid.tkn file.\n", 6};
    char achPath[256];
    snprintf(achPath, sizeof(achPath), "%c:\\opt\\dcelocal\\etc\\uuid.tkn", chDrive);
    UCHAR abAddr[6];
    BOOL fAddr = QueryStationAddr(abAddr) == 0;
    return VyrWriteFile(achPath, &writer, PutNodeToken, fAddr ? abAddr : nullptr);
}
