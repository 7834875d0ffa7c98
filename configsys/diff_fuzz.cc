// Taking a change back out of arbitrary texts: the file before, the file
// a run left and the file now are bytes of anyone's making (the record and
// CONFIG.SYS lie outside the installer's hands).
//
// Input: three texts separated by the byte 0xFF (before, after, now; a
// missing one is empty). Checked: nothing crashes; the change taken back
// out of its own result gives the text before it, byte for byte; and a
// taking back that succeeds on any text leaves every line that neither
// side of the change holds, in its order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "configsys/diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    std::string aStr[3];
    int i = 0;
    for (size_t j = 0; j < cb && cb < 4096; j++) {
        if (pb[j] == 0xFF && i < 2)
            i++;
        else
            aStr[i].push_back((char)pb[j]);
    }
    const std::string &strBefore = aStr[0], &strAfter = aStr[1], &strNow = aStr[2];
    std::string strOut;
    std::vector<DiffConflict> vConflicts;
    int iRc = DiffTakeBack(strAfter, strBefore, strAfter, &strOut, &vConflicts);
    if (iRc != 0 || strOut != strBefore)
        abort();

    std::string strDiff;
    if (DiffUnified(strBefore, "a", strAfter, "b", 3, &strDiff) != 0)
        abort();
    if (strBefore != strAfter && strDiff.compare(0, 12, "--- a\n+++ b\n") != 0)
        abort();

    strOut = "untouched";
    iRc = DiffTakeBack(strNow, strBefore, strAfter, &strOut, &vConflicts);
    if (iRc == 1 && (vConflicts.empty() || strOut != "untouched"))
        abort();
    if (iRc == 0) {
        // Lines of others: in the text now, on neither side of the change.
        std::vector<std::string> vBefore = DiffSplitLines(strBefore);
        std::vector<std::string> vAfter = DiffSplitLines(strAfter);
        std::vector<std::string> vOut = DiffSplitLines(strOut);
        auto Has = [](const std::vector<std::string> &v, const std::string &s) {
            for (const std::string &t : v)
                if (t == s)
                    return true;
            return false;
        };
        size_t k = 0;
        for (const std::string &s : DiffSplitLines(strNow)) {
            if (Has(vBefore, s) || Has(vAfter, s) || s.empty() || s.back() != '\n')
                continue;
            while (k < vOut.size() && vOut[k] != s)
                k++;
            if (k == vOut.size())
                abort();
            k++;
        }
    }
    return 0;
}
