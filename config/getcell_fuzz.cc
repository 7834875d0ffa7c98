// getcell on arbitrary bytes of dce_cf.db.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "platform/os.h"
#include "platform/textfile.h"
#include "testing/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    if (MkFuzzMachine()) {
        DosCreateDir("C:\\opt", nullptr);
        DosCreateDir("C:\\opt\\dcelocal", nullptr);
    }
    FILE *pFile = VyrFopen("C:\\opt\\dcelocal\\dce_cf.db", "wb");
    if (pFile == nullptr)
        abort();
    if (cb)
        fwrite(pb, 1, cb, pFile);
    fclose(pFile);

    // The 64 bytes behind the 256-character field keep their fill byte 0x5a, so the last loop
    // notices a write past the field.
    char achCell[256 + 64];
    memset(achCell, 0x5a, sizeof achCell);
    strcpy(achCell, "-none-");
    getcell('C', achCell);
    // Whether getcell keeps "-none-" or stores a name, the terminating zero must lie within the
    // field's 256 bytes.
    if (memchr(achCell, 0, 256) == nullptr)
        abort();
    for (size_t i = 256; i < sizeof achCell; i++)
        if (achCell[i] != 0x5a)
            abort();
    return 0;
}
