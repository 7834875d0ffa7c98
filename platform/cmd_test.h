// Test helper of the command processor's tests: runs one command line
// with its standard output and standard error caught.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/cmd.h"

struct CmdRun {
    int iStatus;
    std::string strOut, strErr;
};

static inline std::string ReadMemFd(int iFd) {
    std::string str;
    char ach[4096];
    ssize_t n;
    lseek(iFd, 0, SEEK_SET);
    while ((n = read(iFd, ach, sizeof ach)) > 0)
        str.append(ach, (size_t)n);
    close(iFd);
    return str;
}

// Runs pszLine through VyrSystem with descriptors 1 and 2 caught.
static inline CmdRun RunCmd(const std::string &strLine) {
    fflush(stdout);
    fflush(stderr);
    int iOut = memfd_create("out", 0), iErr = memfd_create("err", 0);
    int iSavedOut = dup(1), iSavedErr = dup(2);
    dup2(iOut, 1);
    dup2(iErr, 2);
    CmdRun run;
    run.iStatus = VyrSystem(strLine.c_str());
    fflush(stdout);
    fflush(stderr);
    dup2(iSavedOut, 1);
    dup2(iSavedErr, 2);
    close(iSavedOut);
    close(iSavedErr);
    run.strOut = ReadMemFd(iOut);
    run.strErr = ReadMemFd(iErr);
    return run;
}
