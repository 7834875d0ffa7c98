/*
 * Runs gethostinfo against a made-up TCP/IP stack, with every answer decided by file-level
 * variables. The fixture installs fake system calls and resets those variables. Each test then
 * sets the ones it needs, calls gethostinfo with two 256-byte buffers, and compares the name,
 * address, return code and recorded calls. The fakes share one static host entry, so a lookup
 * overwrites the answer before it. The last test adds a resolver that blocks on a gate, to
 * exercise the lookup deadline.
 */
#include <gtest/gtest.h>
#include <netdb.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "discovery/discovery.h"
#include "platform/syscall.h"
#include "platform/tcpip.h"
#include "testing/harness.h"

// A TCP/IP stack whose behaviour a test chooses.
static int gcSockInitFails, gcSockInit, gcSleep;
static ULONG gulSleepMs;
static BOOL gfIfAddr, gfReverse;
static std::string gstrReverseName;
static std::string gstrForwardAsked;

static int FakeSockInit(void) {
    gcSockInit++;
    // The call is counted before the comparison, so with gcSockInitFails at 2 the first and second
    // calls return 1 and the third returns 0.
    return gcSockInit <= gcSockInitFails ? 1 : 0;
}

static void FakeSleep(ULONG ulMs) {
    gcSleep++;
    // Keeps only the latest duration; earlier waits are visible through gcSleep alone.
    gulSleepMs = ulMs;
}

static int FailingSocket(int, int, int) {
    return -1;
}

static int FakeIfaddr(const char *, unsigned char abAddr[4]) {
    if (!gfIfAddr)
        return -1;
    const unsigned char ab[4] = {10, 1, 2, 3};
    memcpy(abAddr, ab, 4);
    return 0;
}

static struct hostent gHost;
static char gachHostAddr[4];
static char *gapchAddrs[2] = {gachHostAddr, nullptr};
static char *gapchNoAliases[1] = {nullptr};

static struct hostent *MkHost(const std::string &strName, const unsigned char ab[4]) {
    // Static because h_name points into it after the return. The assignment may move the
    // characters, so h_name has to be taken after it.
    static std::string strHostName;
    strHostName = strName;
    memcpy(gachHostAddr, ab, 4);
    gHost.h_name = &strHostName[0];
    gHost.h_aliases = gapchNoAliases;
    gHost.h_addrtype = 2;
    gHost.h_length = 4;
    gHost.h_addr_list = gapchAddrs;
    return &gHost;
}

static struct hostent *FakeGetHostByAddr(const void *pAddr, socklen_t cb, int iType) {
    const unsigned char ab[4] = {10, 1, 2, 3};
    // Answers only for the address FakeIfaddr hands out, which ties a reverse name to the
    // interface.
    if (!gfReverse || cb != 4 || iType != 2 || memcmp(pAddr, ab, 4) != 0)
        return nullptr;
    return MkHost(gstrReverseName, ab);
}

static struct hostent *FakeGetHostByName(const char *pszName) {
    // Recorded before the name is compared, so unknown names show up too; an empty string
    // afterwards means no forward lookup was made.
    gstrForwardAsked = pszName;
    const unsigned char ab[4] = {10, 9, 8, 7};
    if (strcmp(pszName, "kv1") != 0)
        return nullptr;
    return MkHost("kv1.example", ab);
}

class HostInfo : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestMachine(MkTestMachine("C", "lan0 = kv0\n"));
        gcSockInitFails = gcSockInit = gcSleep = 0;
        gfIfAddr = gfReverse = FALSE;
        gstrReverseName = "kv1.example";
        gstrForwardAsked.clear();
        VyrSetSyscall("sock_init", (VyrSyscallPtr)FakeSockInit);
        VyrSetSyscall("sleep", (VyrSyscallPtr)FakeSleep);
        VyrSetSyscall("ifaddr", (VyrSyscallPtr)FakeIfaddr);
        VyrSetSyscall("gethostbyaddr", (VyrSyscallPtr)FakeGetHostByAddr);
        VyrSetSyscall("gethostbyname", (VyrSyscallPtr)FakeGetHostByName);
        // A HOSTNAME inherited from the shell running the tests would otherwise change the
        // results.
        unsetenv("HOSTNAME");
    }
    void TearDown() override {
        VyrResetSyscalls();
        unsetenv("HOSTNAME");
    }
};

TEST_F(HostInfo, WaitsForTheStack) {
    struct Case {
        int cFails, cSockInit, cSleep;
    };
    // Two failures mean two sleeps and success on the third try. With 99 the tries stop at 12, and
    // a sleep follows each one, the last included.
    for (const Case &c : {Case{2, 3, 2}, Case{99, 12, 12}}) {
        gcSockInitFails = c.cFails;
        gcSockInit = gcSleep = 0;
        gulSleepMs = 0;
        gfIfAddr = gfReverse = TRUE;
        char achName[256] = "", achIP[256] = "";
        int rc = gethostinfo(achName, achIP);
        EXPECT_EQ(gcSockInit, c.cSockInit) << c.cFails;
        EXPECT_EQ(gcSleep, c.cSleep) << c.cFails;
        EXPECT_EQ(gulSleepMs, 15000u) << c.cFails;
        // A stack that never comes up leaves no interface address to name.
        EXPECT_EQ(rc, c.cFails < 12 ? 0 : 1) << c.cFails;
        EXPECT_STREQ(achIP, c.cFails < 12 ? "10.1.2.3" : "");
    }
}

TEST_F(HostInfo, Outcomes) {
    // 255 characters are what a 256-byte buffer holds beside its terminator. strLong must outlive
    // aCase, which keeps a pointer to its text.
    const std::string strLong(300, 'a'), strCut(255, 'a');
    struct Case {
        const char *pszWhat;
        BOOL fSocket, fIfAddr, fReverse;
        const char *pszEnv;  // HOSTNAME, null when unset
        std::string strReverseName;
        std::string strName, strIP;
        int rc;
        std::string strForwardAsked;
    };
    // HOSTNAME counts only when no interface address is obtained: the unnamed interface row fails
    // without a forward lookup. An empty strForwardAsked beside a set HOSTNAME therefore means it
    // was ignored or rejected before the resolver was asked.
    const Case aCase[] = {
        {"named interface", TRUE, TRUE, TRUE, "kv1", "kv1.example", "kv1.example", "10.1.2.3", 0,
         ""},
        {"unnamed interface ignores HOSTNAME", TRUE, TRUE, FALSE, "kv1", "", "", "", 1, ""},
        {"no interface, no HOSTNAME", TRUE, FALSE, FALSE, nullptr, "", "", "", 1, ""},
        {"no socket, HOSTNAME known", FALSE, TRUE, TRUE, "kv1", "", "kv1.example", "10.9.8.7", 0,
         "kv1"},
        {"no interface, HOSTNAME unknown", TRUE, FALSE, FALSE, "kv9", "", "kv9", "", 1, "kv9"},
        {"dotted HOSTNAME is a name", TRUE, FALSE, FALSE, "10.9.8.7", "", "10.9.8.7", "", 1,
         "10.9.8.7"},
        {"HOSTNAME with a line break", TRUE, FALSE, FALSE, "kv1\nx", "", "", "", 1, ""},
        // The cell file's reader takes the second word of "hostname hosts/a b".
        {"HOSTNAME with a blank", FALSE, TRUE, TRUE, "kv1 x", "", "", "", 1, ""},
        {"HOSTNAME with a tab", FALSE, TRUE, TRUE, "kv1\tx", "", "", "", 1, ""},
        {"HOSTNAME with a double quote", FALSE, TRUE, TRUE, "kv1\"x", "", "", "", 1, ""},
        {"HOSTNAME with a single quote", FALSE, TRUE, TRUE, "kv1'x", "", "", "", 1, ""},
        {"long HOSTNAME", TRUE, FALSE, FALSE, strLong.c_str(), "", strCut, "", 1, strCut},
        {"long resolver name", TRUE, TRUE, TRUE, nullptr, strLong, strCut, "10.1.2.3", 0, ""},
    };
    for (const Case &c : aCase) {
        // Set on every row, since SetUp runs once for the whole table and a failing socket must
        // not carry over.
        VyrSetSyscall("socket", c.fSocket ? nullptr : (VyrSyscallPtr)FailingSocket);
        gfIfAddr = c.fIfAddr;
        gfReverse = c.fReverse;
        gstrReverseName = c.strReverseName;
        gstrForwardAsked.clear();
        if (c.pszEnv) {
            setenv("HOSTNAME", c.pszEnv, 1);
        } else {
            unsetenv("HOSTNAME");
        }
        char achName[256] = "", achIP[256] = "";
        EXPECT_EQ(gethostinfo(achName, achIP), c.rc) << c.pszWhat;
        EXPECT_EQ(std::string(achName), c.strName) << c.pszWhat;
        EXPECT_EQ(std::string(achIP), c.strIP) << c.pszWhat;
        EXPECT_EQ(gstrForwardAsked, c.strForwardAsked) << c.pszWhat;
        // Never reset between rows, so this covers every call so far.
        EXPECT_EQ(gcSleep, 0) << c.pszWhat;
    }
}

// A resolver that answers only once the test lets it.
static std::mutex gmGate;
static std::condition_variable gcvGate;
static bool gfGateOpen;

static struct hostent *HeldGetHostByName(const char *pszName) {
    std::unique_lock<std::mutex> lock(gmGate);
    // The predicate lets a lookup that arrives after the gate has opened pass without a
    // notification.
    gcvGate.wait(lock, [] { return gfGateOpen; });
    return FakeGetHostByName(pszName);
}

// A name server that does not answer in time is a failed lookup: the name
// stays as HOSTNAME gave it and the address empty, as for an unknown name.
TEST_F(HostInfo, LookupWithoutAnAnswerInTime) {
    gfGateOpen = false;
    TcpSetLookupDeadline(50);
    VyrSetSyscall("gethostbyname", (VyrSyscallPtr)HeldGetHostByName);
    setenv("HOSTNAME", "kv1", 1);
    char achName[256] = "", achIP[256] = "";
    // EXPECT rather than ASSERT, so a mismatch still reaches the lines below that restore the
    // deadline and open the gate.
    EXPECT_EQ(gethostinfo(achName, achIP), 1);
    EXPECT_STREQ(achName, "kv1");
    EXPECT_STREQ(achIP, "");
    TcpSetLookupDeadline(TCP_LOOKUP_MS);
    {
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(gmGate);
        gfGateOpen = true;
    }
    gcvGate.notify_all();
    // The held lookup is let go before the fixture resets the host table.
    EXPECT_EQ(gethostinfo(achName, achIP), 0);
    // The fixture left the interface without an address, so this one comes from the forward lookup
    // of kv1.
    EXPECT_STREQ(achIP, "10.9.8.7");
}
