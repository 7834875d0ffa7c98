#include "platform/tcpip.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/syscall.h"
#include "testing/harness.h"

// A host whose interfaces and resolver the test chooses.
static std::string gstrIfAsked;
// Tells a request refused before the host was asked (0) from one the host itself refused (1).
static int gcIfAsked;

// Notes the question before judging it, so that a refused name is counted too; abAddr is written
// only for "kv0".
static int FakeIfaddr(const char *pszIf, unsigned char abAddr[4]) {
    gstrIfAsked = pszIf;
    gcIfAsked++;
    if (strcmp(pszIf, "kv0") != 0)
        return -1;
    const unsigned char ab[4] = {10, 1, 2, 3};
    memcpy(abAddr, ab, 4);
    return 0;
}

static char gachName[] = "kv1.example";
static char gachAddr[] = "\x0a\x09\x08\x07";
static char *gapchAddrs[] = {gachAddr, nullptr};
static struct hostent gHost = {gachName, nullptr, 2, 4, gapchAddrs};
static std::string gstrAsked;

static struct hostent *FakeByName(const char *pszName) {
    gstrAsked = pszName;
    return &gHost;
}

// Packs the three arguments into one string: length 4, type 2 and an address starting with byte 10
// give "4.2.10". The null result also shows that a lookup without an answer is passed on.
static struct hostent *FakeByAddr(const void *pAddr, socklen_t cb, int iType) {
    char ach[32];
    snprintf(ach, sizeof ach, "%u.%d.%d", cb, iType, ((const unsigned char *)pAddr)[0]);
    gstrAsked = ach;
    return nullptr;
}

static int NotReady(void) {
    return 5;
}

// Builds the result from the arguments, so 2, 2, 0 gives 1000 + 200 + 20 + 0 = 1220.
static int FakeSocket(int iDomain, int iType, int iProtocol) {
    return 1000 + iDomain * 100 + iType * 10 + iProtocol;
}

class Tcpip : public ::testing::Test {
protected:
    int s = -1;
    void SetUp() override {
        VyrSetSyscall("ifaddr", (VyrSyscallPtr)FakeIfaddr);
        gstrIfAsked.clear();
        gcIfAsked = 0;
        s = TcpSocket(2, 2, 0);
    }
    void TearDown() override {
        if (s >= 0)
            soclose(s);
        VyrResetSyscalls();
    }
    // The 0x55 fill makes any byte of the address part that TcpIoctl leaves unwritten show up in a
    // comparison with zeros.
    int AskLan0(const char *pszName, VYRIFREQ *pifr, int iSock, int iCmd = VYR_SIOCGIFADDR) {
        memset(pifr, 0x55, sizeof *pifr);
        strcpy(pifr->ifr_name, pszName);
        return TcpIoctl(iSock, iCmd, (char *)pifr, sizeof *pifr);
    }
};

TEST_F(Tcpip, Lan0IsTheInterfaceOfTheMachine) {
    ASSERT_GE(s, 0);
    UseTestMachine(MkTestMachine("C", "lan0 = kv0\n"));
    VYRIFREQ ifr;
    ASSERT_EQ(AskLan0("lan0", &ifr, s), 0);
    EXPECT_EQ(gstrIfAsked, "kv0");
    EXPECT_EQ(ifr.ifr_ifru.ifru_addr.sa_family, 2);
    // Compared from byte 2 on, as the family before it is in host byte order and is checked as a
    // number above.
    const unsigned char abExpect[16] = {2, 0, 0, 0, 10, 1, 2, 3};
    EXPECT_EQ(memcmp(ifr.ifr_ifru.ifru_raw + 2, abExpect + 2, 14), 0);
    struct in_addr in;
    memcpy(&in, ifr.ifr_ifru.ifru_raw + 4, 4);
    EXPECT_STREQ(TcpInetNtoa(in), "10.1.2.3");
    EXPECT_EQ(TcpInetAddr("10.1.2.3"), in.s_addr);
    EXPECT_EQ(TcpInetAddr("not an address"), INADDR_NONE);
}

TEST_F(Tcpip, Lan0Refused) {
    ASSERT_GE(s, 0);
    struct Case {
        const char *pszWhat, *pszConf, *pszName;
        BOOL fValidSocket;
        int iCmd;
        // Expected calls of FakeIfaddr: only the interface without an address gets as far as the
        // host.
        int cAsked;
    };
    const Case aCase[] = {
        {"lan0 = none", "", "lan0", TRUE, VYR_SIOCGIFADDR, 0},
        {"interface without an address", "lan0 = kv9\n", "lan0", TRUE, VYR_SIOCGIFADDR, 1},
        {"a name that is not lan0", "lan0 = kv0\n", "kv0", TRUE, VYR_SIOCGIFADDR, 0},
        {"another request", "lan0 = kv0\n", "lan0", TRUE, 0x6915, 0},
        {"invalid socket", "lan0 = kv0\n", "lan0", FALSE, VYR_SIOCGIFADDR, 0},
    };
    for (const Case &c : aCase) {
        UseTestMachine(MkTestMachine("C", c.pszConf));
        gcIfAsked = 0;
        VYRIFREQ ifr;
        EXPECT_EQ(AskLan0(c.pszName, &ifr, c.fValidSocket ? s : -1, c.iCmd), -1) << c.pszWhat;
        EXPECT_EQ(gcIfAsked, c.cAsked) << c.pszWhat;
    }
    // A closed socket, and a record shorter than 32 bytes.
    UseTestMachine(MkTestMachine("C", "lan0 = kv0\n"));
    VYRIFREQ ifr;
    strcpy(ifr.ifr_name, "lan0");
    EXPECT_EQ(TcpIoctl(s, VYR_SIOCGIFADDR, (char *)&ifr, 31), -1);
    int sClosed = TcpSocket(2, 2, 0);
    ASSERT_GE(sClosed, 0);
    soclose(sClosed);
    EXPECT_EQ(TcpIoctl(sClosed, VYR_SIOCGIFADDR, (char *)&ifr, sizeof ifr), -1);
}

TEST_F(Tcpip, EntriesOfTheHostTable) {
    EXPECT_EQ(sock_init(), 0);  // no initialisation needed here
    VyrSetSyscall("sock_init", (VyrSyscallPtr)NotReady);
    EXPECT_EQ(sock_init(), 5);

    VyrSetSyscall("socket", (VyrSyscallPtr)FakeSocket);
    EXPECT_EQ(TcpSocket(2, 2, 0), 1220);

    VyrSetSyscall("gethostbyname", (VyrSyscallPtr)FakeByName);
    struct hostent *phe = TcpGetHostByName("kv1");
    ASSERT_NE(phe, nullptr);
    EXPECT_STREQ(phe->h_name, "kv1.example");
    EXPECT_EQ(phe->h_length, 4);
    ASSERT_NE(phe->h_addr_list[0], nullptr);
    EXPECT_EQ(memcmp(phe->h_addr_list[0], "\x0a\x09\x08\x07", 4), 0);
    EXPECT_EQ(phe->h_addr_list[1], nullptr);
    EXPECT_EQ(gstrAsked, "kv1");
    VyrSetSyscall("gethostbyaddr", (VyrSyscallPtr)FakeByAddr);
    // The result is in network order, so its first byte in memory is 10 on any machine.
    in_addr_t ul = TcpInetAddr("10.1.2.3");
    EXPECT_EQ(TcpGetHostByAddr(&ul, 4, 2), nullptr);
    EXPECT_EQ(gstrAsked, "4.2.10");
}

// Runs without the fixture, so the table's own entry answers; on failure it must leave the
// caller's buffer alone.
TEST(TcpipHost, IfaddrOfAnUnknownInterface) {
    unsigned char ab[4] = {9, 9, 9, 9};
    auto pfn = (int (*)(const char *, unsigned char *))VyrGetSyscall("ifaddr");
    EXPECT_EQ(pfn("kv-no-such-if", ab), -1);
    EXPECT_EQ(ab[0], 9);
}

// A resolver that answers only when the test lets it.
static std::mutex gmGate;
// Signals both ways: the gate's opening to the resolver, and each finished lookup to the test.
static std::condition_variable gcvGate;
static bool gfGateOpen;
static int gcBlockedAsked;

static int gcBlockedDone;

// Waiting releases gmGate, so the test can open the gate meanwhile; the rest runs under the lock,
// which keeps the counters and gstrAsked consistent.
static struct hostent *BlockedByName(const char *pszName) {
    std::unique_lock<std::mutex> lock(gmGate);
    gcBlockedAsked++;
    gcvGate.wait(lock, [] { return gfGateOpen; });
    struct hostent *phe = FakeByName(pszName);
    gcBlockedDone++;
    gcvGate.notify_all();
    return phe;
}

// A lookup the resolver does not answer within the deadline is a failed
// one, and the caller goes on; the resolver, once it answers, serves the
// next lookup again.
TEST_F(Tcpip, LookupWithoutAnAnswerInTimeFails) {
    gfGateOpen = false;
    gcBlockedAsked = gcBlockedDone = 0;
    // Short, as two lookups have to run into it.
    TcpSetLookupDeadline(50);
    VyrSetSyscall("gethostbyname", (VyrSyscallPtr)BlockedByName);
    EXPECT_EQ(TcpGetHostByName("kv1"), nullptr);
    EXPECT_EQ(TcpGetHostByName("kv1"), nullptr);  // waits behind the first
    {
        // Set under the mutex, so that a waiter cannot miss the change between testing the flag
        // and going to sleep.
        std::lock_guard<std::mutex> lock(gmGate);
        gfGateOpen = true;
    }
    gcvGate.notify_all();
    // The third lookup may have to wait for the two late ones, so it gets the full deadline.
    TcpSetLookupDeadline(TCP_LOOKUP_MS);
    struct hostent *phe = TcpGetHostByName("kv2");
    ASSERT_NE(phe, nullptr);
    EXPECT_STREQ(phe->h_name, "kv1.example");
    // The late lookups end before the host table is reset.
    std::unique_lock<std::mutex> lock(gmGate);
    // A count of 3 includes both lookups given up on: they still run to their end, using the
    // globals above.
    EXPECT_TRUE(
        gcvGate.wait_for(lock, std::chrono::seconds(10), [] { return gcBlockedDone == 3; }));
    EXPECT_EQ(gcBlockedAsked, 3);
}
