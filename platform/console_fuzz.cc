// Fuzzes the console's reading of standard input: any bytes, read as keys,
// words and numbers in an order the first byte chooses, end without a
// fault, every word fits its buffer, no answer holds a control character,
// and every read ends at the end of input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/chars.h"
#include "platform/console.h"
#include "platform/console_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    static int fdSaved = dup(0);
    if (cb > 4096)
        cb = 4096;  // fits an empty pipe without blocking
    int afd[2];
    if (pipe(afd) != 0)
        return 0;
    if (cb > 0 && write(afd[1], pb, cb) != (ssize_t)cb)
        abort();
    close(afd[1]);
    dup2(afd[0], 0);
    close(afd[0]);
    ConReset();

    unsigned uPlan = cb > 0 ? pb[0] : 0;
    size_t cRead = 0;
    while (!ConAtEof()) {
        // Every read takes at least one byte or meets the end.
        if (++cRead > cb + 2)
            abort();
        char ach[8];
        memset(ach, 'x', sizeof ach);
        ULONG ul = 0;
        switch ((uPlan >> (2 * (cRead % 4))) & 3) {
            case 2: {
                int rc = ConGetWord(ach, sizeof ach);
                if (rc >= 0 && memchr(ach, 0, sizeof ach) == nullptr)
                    abort();
                if (rc == 0 && VyrHasCtrl(ach))
                    abort();
                break;
            }
            case 3:
                ConGetNumber(&ul);
                break;
            default: {
                int ch = _getch();
                if (ch < 0 || ch > 255)
                    abort();
                break;
            }
        }
    }
    if (_getch() != KEY_ESC)
        abort();
    dup2(fdSaved, 0);
    ConReset();
    return 0;
}
