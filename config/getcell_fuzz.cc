// getcell on arbitrary bytes of dce_cf.db.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "platform/machine.h"
#include "platform/os.h"
#include "platform/textfile.h"

static char achMachine[4096];

/*
** Removes the machine again at exit.
*/
static void RmFuzzMachine(void) {
    DosDelete("C:\\opt\\dcelocal\\dce_cf.db");
    DosDeleteDir("C:\\opt\\dcelocal");
    DosDeleteDir("C:\\opt");
    rmdir((std::string(achMachine) + "/C").c_str());
    rmdir(achMachine);
}

/*
** Makes a machine of one drive with the \opt\dcelocal directory, once.
*/
static void MkFuzzMachine(void) {
    static bool fDone = false;
    if (fDone)
        return;
    fDone = true;
    const char *pszTmp = getenv("TMPDIR");
    std::string strTemplate = std::string(pszTmp && *pszTmp ? pszTmp : "/tmp") + "/kvfuzz.XXXXXX";
    snprintf(achMachine, sizeof achMachine, "%s", strTemplate.c_str());
    if (!mkdtemp(achMachine))
        abort();
    mkdir((std::string(achMachine) + "/C").c_str(), 0755);
    atexit(RmFuzzMachine);
    setenv("VYR_MACHINE", achMachine, 1);
    VyrMachineReset();
    DosCreateDir("C:\\opt", nullptr);
    DosCreateDir("C:\\opt\\dcelocal", nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    MkFuzzMachine();
    FILE *pFile = VyrFopen("C:\\opt\\dcelocal\\dce_cf.db", "wb");
    if (pFile == nullptr)
        abort();
    if (cb)
        fwrite(pb, 1, cb, pFile);
    fclose(pFile);

    char achCell[256 + 64];
    memset(achCell, 0x5a, sizeof achCell);
    strcpy(achCell, "-none-");
    getcell('C', achCell);
    if (memchr(achCell, 0, 256) == nullptr)
        abort();
    for (size_t i = 256; i < sizeof achCell; i++)
        if (achCell[i] != 0x5a)
            abort();
    return 0;
}
