// Answers file checker on arbitrary bytes, and the written values read back.
#include <cstdint>
#include <cstring>

#include "menus/answers_testing.h"
#include "settings/settings.h"
#include "testing/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    if (MkFuzzMachine())
        fCN = fDG = fNBCN = fNBDG = fUNIX = TRUE;
    char achBefore[sizeof achSource + sizeof achCellname];
    memcpy(achBefore, achSource, sizeof achSource);
    memcpy(achBefore + sizeof achSource, achCellname, sizeof achCellname);
    char chBefore = chTarget;
    CheckAnswersText((const char *)pb, cb, "answers", nullptr);
    // Checking alone never changes a setting.
    if (memcmp(achBefore, achSource, sizeof achSource) != 0 ||
        memcmp(achBefore + sizeof achSource, achCellname, sizeof achCellname) != 0 ||
        chTarget != chBefore)
        __builtin_trap();

    // Any value, as --print-answers writes it, reads back as itself: the
    // input up to a NUL or a line end, without the blanks around it, which
    // are never part of a value.
    char achValue[256], achBack[256];
    size_t cch = 0;
    while (cch < cb && cch < sizeof achValue - 1 && pb[cch] != 0 && pb[cch] != '\n' &&
           pb[cch] != '\r')
        cch++;
    size_t iFirst = 0;
    while (iFirst < cch && (pb[iFirst] == ' ' || pb[iFirst] == '\t'))
        iFirst++;
    while (cch > iFirst && (pb[cch - 1] == ' ' || pb[cch - 1] == '\t'))
        cch--;
    memcpy(achValue, pb + iFirst, cch - iFirst);
    achValue[cch - iFirst] = 0;
    if (RoundTripValue(achValue, achBack) != 0 || strcmp(achValue, achBack) != 0)
        __builtin_trap();
    return 0;
}
