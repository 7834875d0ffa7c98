// Answers file checker on arbitrary bytes.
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
    return 0;
}
