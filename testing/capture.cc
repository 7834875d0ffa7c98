#include "testing/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// The test's own host calls, not the platform's table: a test that fakes
// the table's write still gets what the program printed.
CapturedOutput::CapturedOutput(int fd) : fd_(fd) {
    fflush(fd == 2 ? stderr : stdout);
    const char *pszTmp = getenv("TMPDIR");
    std::string strName = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvout.XXXXXX";
    fdFile_ = mkstemp(&strName[0]);
    if (fdFile_ < 0)
        abort();
    unlink(strName.c_str());
    fdSaved_ = dup(fd_);
    if (fdSaved_ < 0 || dup2(fdFile_, fd_) < 0)
        abort();
}

CapturedOutput::~CapturedOutput() {
    Text();
}

std::string CapturedOutput::Text() {
    if (fdSaved_ < 0)
        return "";
    fflush(fd_ == 2 ? stderr : stdout);
    dup2(fdSaved_, fd_);
    close(fdSaved_);
    fdSaved_ = -1;
    std::string str;
    char ach[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(fdFile_, ach, sizeof ach, off)) > 0) {
        str.append(ach, (size_t)n);
        off += n;
    }
    close(fdFile_);
    return str;
}
