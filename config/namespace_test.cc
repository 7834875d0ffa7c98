/*
 * Checks how the cdslited.dat namespace file is renewed: Rencdslite first sets the old file aside
 * as cdslited.bak, then Mkcdslite writes a fresh one for a cell and a host. Most of the tests go
 * through Renew, which runs the two in that order and stops when the backup fails. They compare
 * return codes, printed text and file contents on a test machine's disk, with kNamespace as the
 * full expected result for cell1 and node1.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "config/config_testing.h"
#include "platform/syscall.h"
#include "testing/capture.h"
#include "testing/harness.h"

// The namespace of cell cell1 with host node1, one record a line.
static const char kNamespace[] =
    "/...\tCDS_DirectoryVersion\t070200000300\r\n"
    "/.../cell1\tCDS_DirectoryVersion\t070200000300\r\n"
    "/.../cell1/cell-profile\t1.3.22.1.1.1\t090300000100\r\n"
    "/.../cell1/cell-profile\t1.3.22.1.1.4\t"
    "09030000000000000000000000000000000000000000000000010019002f2e2e2e2f76797264636531322f6c61"
    "6e2d70726f66696c65\r\n"
    "/.../cell1/cell-profile\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/cell-profile\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/cell-profile\tCDS_Class\t09020000080a5250435f456e74727900\r\n"
    "/.../cell1/cell-profile\tCDS_ClassVersion\t070200000100\r\n"
    "/.../cell1/hosts\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/hosts\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/hosts\tCDS_DirectoryVersion\t070200000300\r\n"
    "/.../cell1/hosts/node1\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/hosts/node1\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/hosts/node1\tCDS_DirectoryVersion\t070200000300\r\n"
    "/.../cell1/lan-profile\r\n"
    "/.../cell1/lan-profile\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/lan-profile\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/subsys\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/subsys\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/subsys\tCDS_DirectoryVersion\t070200000300\r\n"
    "/.../cell1/subsys/dce\tCDS_CTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/subsys/dce\tCDS_UTS\t050200000000000000000000000000000000\r\n"
    "/.../cell1/subsys/dce\tCDS_DirectoryVersion\t070200000300\r\n";

// Both names are relative to \opt\dcelocal\var\dir\cds on the drive passed beside them, which is
// why the tests find the files under strLite.
static const char kDat[] = "lite\\cdslited.dat";
static const char kBak[] = "lite\\cdslited.bak";

class NamespaceTest : public ConfigMachineTest {
protected:
    void SetUp() override {
        // strLite is built from strMachine, so the base set-up has to run first.
        ConfigMachineTest::SetUp();
        strLite = strMachine + "/C/opt/dcelocal/var/dir/cds/lite/";
    }
    // Rencdslite then Mkcdslite, as the run calls them; what they printed.
    std::string Renew(int *piRen, int *piMk) {
        // Capture starts before either call, so the text holds the messages of both. A result of
        // -1 in piMk means that Mkcdslite was not called because Rencdslite failed.
        CapturedOutput capture;
        *piRen = Rencdslite(kDat, kBak, 'C');
        *piMk = *piRen ? -1 : Mkcdslite(kDat, 'C', "cell1", "node1");
        return capture.Text();
    }
    std::string strLite;
};

TEST_F(NamespaceTest, FirstNamespaceWithoutBackup) {
    int iRen, iMk;
    EXPECT_EQ(Renew(&iRen, &iMk), "");
    EXPECT_EQ(iRen, 0);
    EXPECT_EQ(iMk, 0);
    EXPECT_EQ(ReadHostFile(strLite + "cdslited.dat"), kNamespace);
    // With no old file there is nothing to back up: Rencdslite still returns 0 and leaves no empty
    // backup behind.
    EXPECT_FALSE(HostExists(strLite + "cdslited.bak"));
}

TEST_F(NamespaceTest, OldNamespaceReplacesAReadOnlyBackup) {
    WriteHostFile(strLite + "cdslited.dat", "as the daemon left it\r\n");
    WriteHostFile(strLite + "cdslited.bak", "an older backup\r\n");
    SetReadOnly("C:\\opt\\dcelocal\\var\\dir\\cds\\lite\\cdslited.bak");
    int iRen, iMk;
    EXPECT_EQ(Renew(&iRen, &iMk), "");
    EXPECT_EQ(iRen, 0);
    EXPECT_EQ(iMk, 0);
    EXPECT_EQ(ReadHostFile(strLite + "cdslited.bak"), "as the daemon left it\r\n");
    EXPECT_EQ(ReadHostFile(strLite + "cdslited.dat"), kNamespace);
}

// The only copy of a namespace is never given up for a fresh one.
TEST_F(NamespaceTest, NamespaceThatCannotBeBackedUpStays) {
    WriteHostFile(strLite + "cdslited.dat", "the only copy\r\n");
    // Without the failing write the backup would succeed and the checks below would test the wrong
    // case, so the test stops if it cannot be installed.
    ASSERT_EQ(VyrSetSyscall("write", (VyrSyscallPtr)FullDiskWrite), NO_ERROR);
    CapturedOutput capture;
    int iRen = Rencdslite(kDat, kBak, 'C');
    std::string strOut = capture.Text();
    // No scope object undoes the override, so it is reset by hand ahead of the checks.
    VyrResetSyscalls();
    EXPECT_EQ(strOut, "\n***** Error - Could not make a backup copy of the cdslite file.\n");
    EXPECT_NE(iRen, 0);
    EXPECT_EQ(ReadHostFile(strLite + "cdslited.dat"), "the only copy\r\n");
}

TEST_F(NamespaceTest, NamesGoInAsTheSettingsHoldThem) {
    // The percent sign and the backslash must reach the file unchanged; a name used as a format
    // string would have its %s expanded.
    EXPECT_EQ(Mkcdslite(kDat, 'C', "Cell%s.2", "h\\1"), 0);
    std::string str = ReadHostFile(strLite + "cdslited.dat");
    // The leading CR LF and the closing tab pin the match to a whole name at the start of a
    // record.
    EXPECT_NE(str.find("\r\n/.../Cell%s.2/hosts/h\\1\tCDS_UTS\t"), std::string::npos);
    // The value of the lan-profile attribute does not follow the cell name.
    std::string strOid4 =
        std::string(kNamespace).substr(std::string(kNamespace).find("1.3.22.1.1.4") + 13, 108 + 2);
    // The offset 13 skips the 12 characters of the identifier and its tab; the extra 2 take in the
    // CR LF, so the value must also end where it does in kNamespace.
    EXPECT_NE(str.find("/.../Cell%s.2/cell-profile\t1.3.22.1.1.4\t" + strOid4), std::string::npos);
}

TEST_F(NamespaceTest, NoNamespaceDirectory) {
    RmHostTree(strLite);
    int iRen, iMk;
    EXPECT_EQ(Renew(&iRen, &iMk), "\n***** Error - Could not open cdslite file.\n");
    // A missing directory counts as no old namespace, so Renew goes on and the failure comes from
    // Mkcdslite.
    EXPECT_EQ(iRen, 0);
    EXPECT_EQ(iMk, 6);
}
