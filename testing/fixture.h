// The fixture of a test on a machine of its own: a fresh machine that the
// in-process platform points at, and every host call table entry that the
// test replaced put back when it ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/os.h"
#include "platform/syscall.h"
#include "testing/harness.h"

class MachineTest : public ::testing::Test {
protected:
    // The drives and configuration lines as MkTestMachine takes them.
    explicit MachineTest(const char *pszDrives = "C", const std::string &strConf = "")
        : pszDrives_(pszDrives), strConf_(strConf) {}
    void SetUp() override {
        strMachine = MkTestMachine(pszDrives_, strConf_);
        UseTestMachine(strMachine);
        strC = strMachine + "/C";
    }
    void TearDown() override {
        VyrResetSyscalls();
    }
    // The attributes of a Vyr file, or 0xDEAD0000 | the error.
    ULONG AttrOf(const char *pszVyr) {
        FILESTATUS3 fs;
        APIRET ulErr = DosQueryPathInfo(pszVyr, FIL_STANDARD, &fs, sizeof fs);
        return ulErr ? 0xDEAD0000u | ulErr : fs.attrFile;
    }
    APIRET SetAttr(const char *pszVyr, ULONG ulAttr) {
        FILESTATUS3 fs;
        APIRET ulErr = DosQueryPathInfo(pszVyr, FIL_STANDARD, &fs, sizeof fs);
        if (ulErr)
            return ulErr;
        fs.attrFile = ulAttr;
        return DosSetPathInfo(pszVyr, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU);
    }
    std::string strMachine, strC;

private:
    const char *pszDrives_;
    std::string strConf_;
};
