// Fuzzes the header walks that size a package's decoders: the bytes are
// a package, walked as a 7z from each place a signature may stand and as
// a zip. They must never fault, nor read or allocate past their bounds.
#include <cstdint>
#include <cstring>

#include "platform/window.h"

struct Bytes {
    const uint8_t *pb;
    size_t cb;
};

static size_t ReadBytes(void *pvCtx, int64_t iOffset, void *pv, size_t cb) {
    const Bytes *p = (const Bytes *)pvCtx;
    if (iOffset < 0 || (uint64_t)iOffset >= p->cb)
        return 0;
    size_t cbLeft = p->cb - (size_t)iOffset;
    size_t cbRead = cb < cbLeft ? cb : cbLeft;
    memcpy(pv, p->pb + iOffset, cbRead);
    return cbRead;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    Bytes bytes = {pb, cb};
    VyrPackageBytes pkg = {ReadBytes, &bytes, (int64_t)cb};
    enum { kcbMax = 32 << 20, kcbHeaderMax = 4 << 20 };
    for (int64_t iStart : Vyr7zStarts(&pkg)) {
        VyrOver over;
        VyrCheck7z(&pkg, iStart, kcbMax, kcbHeaderMax, &over);
    }
    VyrOver over;
    VyrCheckZip(&pkg, kcbMax, kcbHeaderMax, &over);
    VyrXzDict(pb, cb);
    VyrZstdWindow(pb, cb);
    return 0;
}
