/*
 * Drives the protocol manager device through DosOpen, DosDevIOCtl and DosClose, and checks the
 * 16:16 address mapping and byte order helpers it rests on. A device test chooses a machine whose
 * machine.conf names an adapter, opens the device, sends 16-byte request blocks and follows the
 * 16:16 pointers in the answers back to flat memory. The call's result and the status inside the
 * block are checked apart, since a delivered request can still be refused. Where the interfaces or
 * the device's answers must be known beforehand, platform calls are replaced by name. The selector
 * table outlives a test, so no test may assume a fresh one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "platform/os.h"
#include "platform/syscall.h"
#include "platform/tcpip.h"
#include "testing/harness.h"

// The return value tells only whether the block was delivered. The device's own answer is the word
// at offset 2 of abReq, written in place, so a second ask starts from what the first one left
// there.
static APIRET Ask(HFILE hf, unsigned char abReq[16]) {
    ULONG cbParm = 16;
    return DosDevIOCtl(hf, 0x81, 0x58, abReq, 16, &cbParm, nullptr, 0, nullptr);
}

// *phf is set only when this returns NO_ERROR; the callers must not use it otherwise.
static APIRET OpenProtman(HFILE *phf, const char *pszName = "\\DEV\\PROTMAN$") {
    ULONG ulAction = 0;
    return DosOpen(pszName, phf, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE |
                       OPEN_ACCESS_READWRITE,
                   nullptr);
}

class Protman : public ::testing::Test {
protected:
    // Runs even when an ASSERT leaves a test early, so a fake from one test cannot answer in the
    // next.
    void TearDown() override {
        VyrResetSyscalls();
    }
};

// The station address query as the installer makes it.
TEST_F(Protman, StationAddressQuery) {
    struct Case {
        const char *pszAdapter;
        std::vector<unsigned char> vAddr;  // empty: whatever the host has
    };
    // The all-zero address is a fixed address like the first, not "no adapter": the device must
    // still open and report it.
    const Case aCase[] = {
        {"02-00-4C-0A-0B-FF", {0x02, 0x00, 0x4C, 0x0A, 0x0B, 0xFF}},
        {"00-00-00-00-00-00", {0, 0, 0, 0, 0, 0}},
        {"host", {}},
    };
    for (const Case &c : aCase) {
        UseTestMachine(MkTestMachine("C", std::string("adapter = ") + c.pszAdapter + "\n"));
        HFILE hf;
        ASSERT_EQ(OpenProtman(&hf), NO_ERROR) << c.pszAdapter;

        // With rb_pointer1 zero the device has no buffer to fill, so it answers 13 and puts the
        // length it needs, 64, at offset 12.
        unsigned char abReq[16] = {11, 0};
        ASSERT_EQ(Ask(hf, abReq), NO_ERROR) << c.pszAdapter;
        EXPECT_EQ(GetU16(abReq, 2), 13) << c.pszAdapter;
        USHORT cbReply = GetU16(abReq, 12);
        // Must stop the case here: the read at offset 40 below would run past a shorter buffer.
        ASSERT_GE(cbReply, 64) << c.pszAdapter;

        std::vector<unsigned char> vReply(cbReply);
        // Only the pointer is filled in; the length word still holds the 64 of the first answer.
        PutU32(abReq, 4, DosFlatToSel(vReply.data()));
        ASSERT_EQ(Ask(hf, abReq), NO_ERROR) << c.pszAdapter;
        EXPECT_EQ(GetU16(abReq, 2), 0) << c.pszAdapter;
        const unsigned char *pcc = (const unsigned char *)DosSelToFlat(GetU32(abReq, 4));
        ASSERT_EQ(pcc, vReply.data()) << c.pszAdapter;
        const unsigned char *pmc = (const unsigned char *)DosSelToFlat(GetU32(pcc, 40));
        ASSERT_NE(pmc, nullptr) << c.pszAdapter;
        if (!c.vAddr.empty()) {
            EXPECT_EQ(memcmp(pmc + 20, c.vAddr.data(), 6), 0) << c.pszAdapter;
        }

        EXPECT_EQ(DosClose(hf), NO_ERROR);
        // Closing frees the handle's slot, so both calls fail on the handle before anything else
        // is looked at.
        EXPECT_EQ(Ask(hf, abReq), (APIRET)ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosClose(hf), (APIRET)ERROR_INVALID_HANDLE);
    }
}

TEST_F(Protman, OnlyWithAnAdapter) {
    UseTestMachine(MkTestMachine("C"));  // adapter = none
    HFILE hf;
    EXPECT_NE(OpenProtman(&hf), NO_ERROR);

    UseTestMachine(MkTestMachine("C", "adapter = 02-00-4C-0A-0B-FF\n"));
    // An adapter exists now, so the name alone decides. The comparison includes the ending zero,
    // which is why one character too few or too many is refused.
    for (const char *psz : {"\\DEV\\PROTMAN", "\\DEV\\PROTMAN$X", "\\DEV\\NUL", "C:\\PROTMAN$", ""})
        EXPECT_NE(OpenProtman(&hf, psz), NO_ERROR) << psz;
    ASSERT_EQ(OpenProtman(&hf, "/dev/protman$"), NO_ERROR);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
}

TEST_F(Protman, BadRequests) {
    UseTestMachine(MkTestMachine("C", "adapter = 02-00-4C-0A-0B-FF\n"));
    HFILE hf;
    ASSERT_EQ(OpenProtman(&hf), NO_ERROR);
    unsigned char abReq[16] = {11, 0};
    ULONG cbParm = 16;
    // Each of these three calls has one thing wrong; the 8-byte packet is half the block the
    // device needs.
    EXPECT_EQ(DosDevIOCtl(hf, 0x80, 0x58, abReq, 16, &cbParm, nullptr, 0, nullptr),
              (APIRET)ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DosDevIOCtl(hf, 0x81, 0x59, abReq, 16, &cbParm, nullptr, 0, nullptr),
              (APIRET)ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DosDevIOCtl(hf, 0x81, 0x58, abReq, 8, &cbParm, nullptr, 0, nullptr),
              (APIRET)ERROR_INVALID_PARAMETER);

    // A reply buffer too small for the table is not written.
    std::vector<unsigned char> vReply(63, 0xEE);
    unsigned char abSmall[16] = {11, 0};
    PutU32(abSmall, 4, DosFlatToSel(vReply.data()));
    // The low byte of the length word; its high byte is zero, so the device reads 63, one short of
    // the table.
    abSmall[12] = 63;
    ASSERT_EQ(Ask(hf, abSmall), NO_ERROR);
    EXPECT_EQ(GetU16(abSmall, 2), 13);
    EXPECT_EQ(GetU16(abSmall, 12), 64);
    EXPECT_EQ(vReply, std::vector<unsigned char>(63, 0xEE));

    // An unknown request, and a buffer address the device cannot follow.
    unsigned char abOther[16] = {12, 0};
    ASSERT_EQ(Ask(hf, abOther), NO_ERROR);
    EXPECT_NE(GetU16(abOther, 2), 0);
    unsigned char abWild[16] = {11, 0};
    // Selector 0x0FF8 lies below the first one given, 0x1000, so it has no flat address. The
    // length of 64 is enough, so the answer must not be 13.
    PutU32(abWild, 4, 0x0FF80000);
    abWild[12] = 64;
    ASSERT_EQ(Ask(hf, abWild), NO_ERROR);
    EXPECT_NE(GetU16(abWild, 2), 0);
    EXPECT_NE(GetU16(abWild, 2), 13);
    DosClose(hf);
}

// The records' words, low byte first, against bytes written out by hand.
TEST(Bytes, WordsAreLowByteFirst) {
    unsigned char ab[6] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
    EXPECT_EQ(GetU16(ab, 0), 0x1234u);
    EXPECT_EQ(GetU32(ab, 2), 0x9ABC5678u);
    unsigned char abOut[6] = {0};
    PutU16(abOut, 0, 0x1234);
    PutU32(abOut, 2, 0x9ABC5678u);
    EXPECT_EQ(memcmp(ab, abOut, sizeof ab), 0);
}

TEST(Selectors, FlatAndBack) {
    EXPECT_EQ(DosFlatToSel(nullptr), 0u);
    EXPECT_EQ(DosSelToFlat(0), nullptr);
    // vA is exactly as long as one selector reaches; the last byte of vB is too far from its start
    // to share a selector with it.
    std::vector<unsigned char> vA(0x10000), vB(0x100000);
    for (unsigned char *p : {vA.data(), vA.data() + 40, vA.data() + 0xFFFF, vB.data() + 0xFFFFF})
        EXPECT_EQ(DosSelToFlat(DosFlatToSel(p)), p);
    // Every offset inside a block maps.
    ULONG ulA = DosFlatToSel(vA.data());
    // An earlier selector may already cover vA, so its offset need not be 0. With ulA 0x10080028,
    // cbLeft is 0xFFFF - 0x28 = 0xFFD7, and the sum ends at offset 0xFFFF without carrying into
    // the selector.
    ULONG cbLeft = 0xFFFF - (ulA & 0xFFFF);
    EXPECT_GT(cbLeft, 0u);
    EXPECT_EQ(DosSelToFlat(ulA + cbLeft), vA.data() + cbLeft);
    EXPECT_EQ(DosSelToFlat(ulA + 1), vA.data() + 1);
    // Selectors never given.
    EXPECT_EQ(DosSelToFlat(0x0FF80000), nullptr);
    // Selectors go up in steps of 8 from 0x1000, so 0x1001 falls between two.
    EXPECT_EQ(DosSelToFlat(0x10010000), nullptr);
}

// A protocol manager that answers as the test says.
static int gcAsked;
static USHORT gausStatus[2];

static APIRET FakeProtman(void *pReqBlock) {
    unsigned char *pb = (unsigned char *)pReqBlock;
    // The third ask fails as a delivery, which also keeps the index inside gausStatus.
    if (gcAsked >= 2)
        return ERROR_GEN_FAILURE;
    pb[2] = (unsigned char)gausStatus[gcAsked++];
    pb[3] = 0;
    return NO_ERROR;
}

TEST_F(Protman, ReplacedProtocolManager) {
    UseTestMachine(MkTestMachine("C", "adapter = 02-00-4C-0A-0B-FF\n"));
    // Only the delivery is replaced; DosDevIOCtl still checks handle, category, function and
    // length first. The cast hides the signature from the compiler, so the fake must match the
    // real one.
    VyrSetSyscall("protman", (VyrSyscallPtr)FakeProtman);
    gcAsked = 0;
    gausStatus[0] = 0;
    gausStatus[1] = 1;
    HFILE hf;
    ASSERT_EQ(OpenProtman(&hf), NO_ERROR);
    unsigned char abReq[16] = {11, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(Ask(hf, abReq), NO_ERROR);
    EXPECT_EQ(GetU16(abReq, 2), 0);
    EXPECT_EQ(GetU32(abReq, 4), 0x04030201u);  // the block reached it as given
    ASSERT_EQ(Ask(hf, abReq), NO_ERROR);
    EXPECT_EQ(GetU16(abReq, 2), 1);
    EXPECT_EQ(Ask(hf, abReq), (APIRET)ERROR_GEN_FAILURE);  // its result is the call's
    DosClose(hf);
}

// A host whose interfaces the test lists: a card that is down and has no
// address comes first, as an ifb0 does, before the one TCP/IP uses.
struct FakeIf {
    // The ifa_addr pointers lead to sll and sin of the same object, so a filled FakeIf must not be
    // copied or moved.
    struct ifaddrs ifaPacket, ifaInet;
    struct sockaddr_ll sll;
    struct sockaddr_in sin;
};
static FakeIf gaFakeIf[3];
// The flags of <net/if.h>, whose ifreq would clash with the Vyr one.
enum { IF_UP = 0x1, IF_LOOPBACK = 0x8 };

static void MkFakeIf(FakeIf *pf, const char *pszName, unsigned uFlags, unsigned char bHw,
                     const char *pszIPv4) {
    memset(pf, 0, sizeof *pf);
    pf->sll.sll_family = AF_PACKET;
    pf->sll.sll_halen = 6;
    const unsigned char abHw[6] = {0x0A, 0x00, 0x00, 0x00, 0x00, bHw};
    memcpy(pf->sll.sll_addr, abHw, 6);
    pf->ifaPacket.ifa_name = const_cast<char *>(pszName);
    pf->ifaPacket.ifa_flags = uFlags;
    pf->ifaPacket.ifa_addr = (struct sockaddr *)&pf->sll;
    // Copied before ifa_next is set, so the IPv4 entry ends the list until the caller links it on.
    pf->ifaInet = pf->ifaPacket;
    pf->sin.sin_family = AF_INET;
    inet_pton(AF_INET, pszIPv4 ? pszIPv4 : "0.0.0.0", &pf->sin.sin_addr);
    pf->ifaInet.ifa_addr = (struct sockaddr *)&pf->sin;
    // Without an IPv4 address the second entry is filled but never linked.
    pf->ifaPacket.ifa_next = pszIPv4 ? &pf->ifaInet : nullptr;
}

static int FakeGetIfaddrs(struct ifaddrs **ppifa) {
    MkFakeIf(&gaFakeIf[0], "ifb0", 0, 0x01, nullptr);
    MkFakeIf(&gaFakeIf[1], "lo", IF_UP | IF_LOOPBACK, 0x00, "127.0.0.1");
    MkFakeIf(&gaFakeIf[2], "eth0", IF_UP, 0x02, "10.1.2.3");
    // ifb0 has only its packet entry, so the list goes on from there; lo goes on from its IPv4
    // entry.
    gaFakeIf[0].ifaPacket.ifa_next = &gaFakeIf[1].ifaPacket;
    gaFakeIf[1].ifaInet.ifa_next = &gaFakeIf[2].ifaPacket;
    *ppifa = &gaFakeIf[0].ifaPacket;
    return 0;
}

// The list is static storage, so there is nothing to free.
static void FakeFreeIfaddrs(struct ifaddrs *) {}

// Only eth0's driver keeps a permanent address; the others fall back to
// the hardware address they have.
static int FakePermAddr(const char *pszIf, unsigned char abAddr[6]) {
    if (strcmp(pszIf, "eth0") != 0)
        return 1;
    const unsigned char ab[6] = {0x02, 0x00, 0x4C, 0x0A, 0x0B, 0xFF};
    memcpy(abAddr, ab, 6);
    return 0;
}

// The six bytes that the station address query gives, as the installer
// reads them.
static std::vector<unsigned char> StationAddr(void) {
    HFILE hf;
    if (OpenProtman(&hf) != NO_ERROR)
        return {};
    unsigned char abReq[16] = {11, 0};
    std::vector<unsigned char> vReply(64);
    std::vector<unsigned char> vAddr;
    if (Ask(hf, abReq) == NO_ERROR) {
        PutU32(abReq, 4, DosFlatToSel(vReply.data()));
        if (Ask(hf, abReq) == NO_ERROR && GetU16(abReq, 2) == 0) {
            const unsigned char *pcc = (const unsigned char *)DosSelToFlat(GetU32(abReq, 4));
            const unsigned char *pmc = (const unsigned char *)DosSelToFlat(GetU32(pcc, 40));
            // Copied out, because the device refills its one table at each successful request.
            vAddr.assign(pmc + 20, pmc + 26);
        }
    }
    DosClose(hf);
    return vAddr;
}

// "adapter = host" is the card behind lan0, the one whose address TCP/IP
// reports, not the first card the host lists.
TEST_F(Protman, HostAdapterIsTheCardOfLan0) {
    VyrSetSyscall("getifaddrs", (VyrSyscallPtr)FakeGetIfaddrs);
    // Must be replaced along with getifaddrs: the real freeifaddrs would try to free the static
    // list.
    VyrSetSyscall("freeifaddrs", (VyrSyscallPtr)FakeFreeIfaddrs);
    VyrSetSyscall("permaddr", (VyrSyscallPtr)FakePermAddr);
    // In turn: the permanent address of eth0; the hardware address of ifb0, whose permanent one is
    // refused; zeros without lan0; and zeros for kv7, which the list lacks.
    struct {
        const char *pszConf;
        const char *pszLan0;  // the interface that lan0 is
        std::vector<unsigned char> vAddr;
    } aCase[] = {
        {"adapter = host\n", "eth0", {0x02, 0x00, 0x4C, 0x0A, 0x0B, 0xFF}},
        {"adapter = host\nlan0 = ifb0\n", "ifb0", {0x0A, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"adapter = host\nlan0 = none\n", nullptr, {0, 0, 0, 0, 0, 0}},
        {"adapter = host\nlan0 = kv7\n", "kv7", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : aCase) {
        SCOPED_TRACE(c.pszConf);
        std::string strMachine = MkTestMachine("C");
        WriteHostFile(strMachine + "/machine.conf", c.pszConf);  // no lan0 key unless given
        UseTestMachine(strMachine);
        if (c.pszLan0)
            EXPECT_STREQ(VyrLan0(), c.pszLan0);
        else
            EXPECT_EQ(VyrLan0(), nullptr);
        EXPECT_EQ(StationAddr(), c.vAddr);
    }
    // The address TCP/IP reports for lan0 is eth0's.
    std::string strMachine = MkTestMachine("C");
    WriteHostFile(strMachine + "/machine.conf", "adapter = host\n");
    UseTestMachine(strMachine);
    int s = TcpSocket(2, 2, 0);
    ASSERT_GE(s, 0);
    VYRIFREQ ifr;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lan0");
    ASSERT_EQ(TcpIoctl(s, VYR_SIOCGIFADDR, (char *)&ifr, sizeof ifr), 0);
    const unsigned char abIP[4] = {10, 1, 2, 3};
    EXPECT_EQ(memcmp(ifr.ifr_ifru.ifru_raw + 4, abIP, 4), 0);
    soclose(s);
}
