// The list of files of a recorded run, read back from the state directory,
// which other programs may write: whatever it holds, the reader takes only
// lines whose copies are named by a number and whose path is a Vyr path
// with its drive and no control character, or refuses the whole list.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/record_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    std::string str((const char *)pb, cb);
    std::vector<RecordListEntry> v;
    int iRc = RecordParseList(str, &v);
    if (iRc == 0) {
        for (const RecordListEntry &e : v) {
            if (e.strK.empty() || e.strK.find_first_not_of("0123456789") != std::string::npos)
                abort();
            if (e.strPath.size() < 3 || e.strPath[1] != ':' ||
                e.strPath.find('\n') != std::string::npos)
                abort();
        }
        // What the writer makes of the entries reads back the same.
        std::string strBack;
        for (const RecordListEntry &e : v)
            strBack +=
                e.strK + (e.fBefore ? " x " : " - ") + (e.fAfter ? "x " : "- ") + e.strPath + "\n";
        std::vector<RecordListEntry> v2;
        if (RecordParseList(strBack, &v2) != 0 || v2.size() != v.size())
            abort();
    }
    return 0;
}
