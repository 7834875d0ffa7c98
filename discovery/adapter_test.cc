#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "discovery/discovery.h"
#include "platform/syscall.h"
#include "testing/capture.h"
#include "testing/fixture.h"
#include "testing/harness.h"

static const int aiSeq0[12] = {3, 12, 2, 13, 9, 4, 15, 12, 2, 6, 5, 11};

// Drawn before main, so before anything has seeded the generator.
struct Unseeded {
    int ai[12];
    Unseeded() {
        for (int &i : ai)
            i = mkrand();
    }
};
static Unseeded gUnseeded;

// The digits that the generator gives next, without disturbing it.
static std::string NextDigits(ULONG ulSeed) {
    randseed(ulSeed);
    std::string str;
    for (int i = 0; i < 12; i++)
        str += "0123456789ABCDEF"[mkrand()];
    randseed(ulSeed);
    return str;
}

TEST(Generator, KnownSequenceAndPeriod) {
    for (ULONG ulSeed : {0u, 714025u}) {
        randseed(ulSeed);
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(mkrand(), aiSeq0[i]) << ulSeed << " " << i;
    }
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(gUnseeded.ai[i], aiSeq0[i]) << i;

    randseed(0);
    long acHits[16] = {0};
    for (long i = 0; i < 714025; i++) {
        int v = mkrand();
        ASSERT_TRUE(v >= 0 && v < 16);
        acHits[v]++;
    }
    for (long c : acHits)
        EXPECT_TRUE(c == 44626 || c == 44627) << c;
    EXPECT_EQ(mkrand(), aiSeq0[0]);  // one full period brings the state back
}

// A protocol manager whose answers a test chooses. Its tables lie in test
// storage; the specific table claims an address size of 2, which must not
// shorten the six bytes read.
struct FakePM {
    USHORT usFirst, usSecond;
    UCHAR abAddr[6];
    USHORT usSecondOpcode, usSecondStatus, usSecondWord1;
};
static FakePM gPM;
static UCHAR gabCC[64], gabMC[64];

static APIRET FakeProtman(void *pv) {
    UCHAR *pb = (UCHAR *)pv;
    USHORT usOpcode, usStatus, usWord1;
    ULONG ulPointer1;
    memcpy(&usOpcode, pb, 2);
    memcpy(&usStatus, pb + 2, 2);
    memcpy(&ulPointer1, pb + 4, 4);
    memcpy(&usWord1, pb + 12, 2);
    if (ulPointer1 == 0) {
        usStatus = gPM.usFirst;
        usWord1 = sizeof(gabCC);
    } else {
        gPM.usSecondOpcode = usOpcode;
        gPM.usSecondStatus = usStatus;
        gPM.usSecondWord1 = usWord1;
        if (!DosSelToFlat(ulPointer1))
            return ERROR_INVALID_PARAMETER;
        memset(gabMC, 0, sizeof(gabMC));
        USHORT usAddrSize = 2;
        memcpy(gabMC + 18, &usAddrSize, 2);
        memcpy(gabMC + 20, gPM.abAddr, 6);
        memset(gabMC + 36, 0x77, 6);  // the current address, never used
        ULONG ulSpecific = DosFlatToSel(gabMC);
        memcpy(gabCC + 40, &ulSpecific, 4);
        ulPointer1 = DosFlatToSel(gabCC);
        usStatus = gPM.usSecond;
    }
    memcpy(pb + 2, &usStatus, 2);
    memcpy(pb + 4, &ulPointer1, 4);
    memcpy(pb + 12, &usWord1, 2);
    return NO_ERROR;
}

class NodeToken : public MachineTest {
protected:
    NodeToken() : MachineTest("C", "adapter = 02-00-4C-0A-0B-FF\n") {}
    void SetUp() override {
        MachineTest::SetUp();
        DosCreateDir("C:\\opt", nullptr);
        DosCreateDir("C:\\opt\\dcelocal", nullptr);
        DosCreateDir("C:\\opt\\dcelocal\\etc", nullptr);
        gPM = FakePM{13, 0, {0x02, 0x00, 0x4C, 0x0A, 0x0B, 0xFF}, 0, 0, 0};
    }
    std::string Token() {
        return ReadHostFile(strMachine + "/C/opt/dcelocal/etc/uuid.tkn");
    }
    void UseFakePM() {
        VyrSetSyscall("protman", (VyrSyscallPtr)FakeProtman);
    }
};

TEST_F(NodeToken, AdapterAddress) {
    char achNB[256];
    // The machine's own protocol manager, then the fake one.
    for (int iFake = 0; iFake < 2; iFake++) {
        if (iFake)
            UseFakePM();
        randseed(0);
        memset(achNB, 'x', sizeof(achNB));
        EXPECT_EQ(getaddr(achNB), 0);
        EXPECT_STREQ(achNB, "02004c0a0bff");
        EXPECT_EQ(Mkuuidtkn('C'), 0);
        EXPECT_EQ(Token(), "02004C0A0BFF");
        EXPECT_EQ(mkrand(), aiSeq0[0]);  // no digit was drawn
    }
    // The second request is the first answer with only the buffer added.
    EXPECT_EQ(gPM.usSecondOpcode, 11);
    EXPECT_EQ(gPM.usSecondStatus, 13);
    EXPECT_EQ(gPM.usSecondWord1, 64);
}

TEST_F(NodeToken, NoAddressGivesRandomDigits) {
    struct Case {
        const char *pszWhat;
        USHORT usFirst, usSecond;
        BOOL fZero;
    };
    const Case aCase[] = {
        {"status 0 in the first answer", 0, 0, FALSE},
        {"status 13 in the second answer", 13, 13, FALSE},
        {"status 1 in the second answer", 13, 1, FALSE},
        {"all-zero address", 13, 0, TRUE},
    };
    UseFakePM();
    for (const Case &c : aCase) {
        gPM.usFirst = c.usFirst;
        gPM.usSecond = c.usSecond;
        if (c.fZero)
            memset(gPM.abAddr, 0, 6);
        std::string strExpect = NextDigits(1234);
        char achNB[256];
        EXPECT_EQ(getaddr(achNB), 0);
        EXPECT_EQ(std::string(achNB), strExpect) << c.pszWhat;
        strExpect = NextDigits(99);
        CapturedOutput capture;
        EXPECT_EQ(Mkuuidtkn('C'), 0) << c.pszWhat;
        EXPECT_EQ(capture.Text(), "") << c.pszWhat;
        EXPECT_EQ(Token(), strExpect) << c.pszWhat;
    }

    // No protocol manager at all.
    VyrResetSyscalls();
    UseTestMachine(MkTestMachine("C"));
    char achNB[256];
    randseed(0);
    EXPECT_EQ(getaddr(achNB), 0);
    EXPECT_STREQ(achNB, "3C2D94FC265B");
}

typedef ssize_t (*WriteFn)(int, const void *, size_t);
static WriteFn gpfnWrite;
static int gcbWriteLeft;

// Takes gcbWriteLeft bytes, then the disk is full.
static ssize_t ShortWrite(int fd, const void *pv, size_t cb) {
    if (gcbWriteLeft <= 0) {
        errno = ENOSPC;
        return -1;
    }
    if (cb > (size_t)gcbWriteLeft)
        cb = gcbWriteLeft;
    gcbWriteLeft -= (int)cb;
    return gpfnWrite(fd, pv, cb);
}

TEST_F(NodeToken, FileErrors) {
    UseTestMachine(MkTestMachine("C"));  // no adapter, no etc directory
    randseed(0);
    CapturedOutput capture;
    EXPECT_EQ(Mkuuidtkn('C'), 6);
    EXPECT_EQ(capture.Text(), "\n***** Error - Could not open uuid.tkn file.\n");
    EXPECT_EQ(mkrand(), aiSeq0[0]);  // nothing drawn for a file never opened

    UseTestMachine(strMachine);
    UseFakePM();
    gpfnWrite = (WriteFn)VyrGetSyscall("write");
    for (BOOL fAddr : {FALSE, TRUE}) {
        gPM.usFirst = fAddr ? 13 : 0;
        gcbWriteLeft = 5;
        VyrSetSyscall("write", (VyrSyscallPtr)ShortWrite);
        CapturedOutput out;
        EXPECT_EQ(Mkuuidtkn('C'), 6) << fAddr;
        std::string strOut = out.Text();
        VyrSetSyscall("write", nullptr);
        // The digits and the address alike: the write that fails is
        // reported with the writer's message.
        EXPECT_EQ(strOut, "\n***** Error - Could write to uuid.tkn file.\n") << fAddr;
        // No part of a token is left where the whole one belongs.
        EXPECT_FALSE(HostExists(strMachine + "/C/opt/dcelocal/etc/uuid.tkn")) << fAddr;
    }
}
