// Packages compressed with gzip, inflated by ISA-L; see gunzip.h. Its
// inflate is several times zlib's, which libarchive's own filter uses;
// zip and the other filters stay with libarchive.
#include "platform/gunzip.h"

#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/syscall.h"

enum { kcbIn = 256 << 10, kcbOut = 1 << 20 };

struct VyrGunzip {
    int fd;
    struct inflate_state st;
    // The member's header, kept across calls: a header longer than the
    // input at hand is read over several, and isal_inflate's own reading
    // starts each call from a fresh header, its flags unset.
    struct isal_gzip_header hdr;
    uint8_t abIn[kcbIn];
    uint8_t abOut[kcbOut];
    bool fInputEnd;  // the package has no more bytes
    bool fDone;      // the last member ended
};

/*
** Reads more of the package behind what is left of the input. Returns
** false on a read error.
*/
static bool FillInput(VyrGunzip *pGz) {
    if (pGz->st.avail_in > 0 && pGz->st.next_in != pGz->abIn)
        memmove(pGz->abIn, pGz->st.next_in, pGz->st.avail_in);
    pGz->st.next_in = pGz->abIn;
    while (!pGz->fInputEnd && pGz->st.avail_in < kcbIn) {
        ssize_t cb = osRead(pGz->fd, pGz->abIn + pGz->st.avail_in, kcbIn - pGz->st.avail_in);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return false;
        if (cb == 0)
            pGz->fInputEnd = true;
        pGz->st.avail_in += (uint32_t)cb;
        if (cb > 0)
            break;  // enough to go on with
    }
    return true;
}

static bool IsGzipMagic(const uint8_t *pb, size_t cb) {
    return cb >= 2 && pb[0] == 0x1f && pb[1] == 0x8b;
}

VyrGunzip *VyrGunzipOpen(int fd) {
    uint8_t ab[2];
    ssize_t cb = osRead(fd, ab, sizeof ab);
    if (osLseek(fd, 0, SEEK_SET) != 0 || !IsGzipMagic(ab, cb > 0 ? (size_t)cb : 0))
        return nullptr;
    VyrGunzip *pGz = (VyrGunzip *)malloc(sizeof(VyrGunzip));
    if (!pGz)
        return nullptr;
    pGz->fd = fd;
    pGz->fInputEnd = pGz->fDone = false;
    isal_inflate_init(&pGz->st);
    isal_gzip_header_init(&pGz->hdr);
    pGz->st.crc_flag = ISAL_GZIP;  // the header parsed, the CRC checked
    pGz->st.next_in = pGz->abIn;
    pGz->st.avail_in = 0;
    return pGz;
}

static ssize_t GunzipError(int iRc, const char **ppszError) {
    *ppszError = iRc == ISAL_INCORRECT_CHECKSUM ? "gzip: the data does not match its CRC"
                                                : "gzip: damaged data";
    return -1;
}

ssize_t VyrGunzipRead(VyrGunzip *pGz, const void **ppv, const char **ppszError) {
    *ppszError = nullptr;
    while (!pGz->fDone) {
        if (pGz->st.avail_in == 0 && !FillInput(pGz)) {
            *ppszError = "cannot read the package";
            return -1;
        }
        int iRc;
        if (!pGz->st.wrapper_flag) {
            iRc = isal_read_gzip_header(&pGz->st, &pGz->hdr);
            if (iRc == ISAL_END_INPUT && pGz->fInputEnd) {
                *ppszError = "gzip: the package ends before its data";
                return -1;
            }
            if (iRc == ISAL_END_INPUT && !FillInput(pGz)) {
                *ppszError = "cannot read the package";
                return -1;
            }
            if (iRc == ISAL_END_INPUT)
                continue;  // the header goes on in what was read
            if (iRc != ISAL_DECOMP_OK)
                return GunzipError(iRc, ppszError);
        }
        pGz->st.next_out = pGz->abOut;
        pGz->st.avail_out = kcbOut;
        iRc = isal_inflate(&pGz->st);
        if (iRc != ISAL_DECOMP_OK)
            return GunzipError(iRc, ppszError);
        size_t cb = kcbOut - pGz->st.avail_out;
        if (pGz->st.block_state == ISAL_BLOCK_FINISH) {
            // One member ended; another may follow, as gzip writes them.
            if (pGz->st.avail_in < 2 && !pGz->fInputEnd && !FillInput(pGz)) {
                *ppszError = "cannot read the package";
                return -1;
            }
            if (IsGzipMagic(pGz->st.next_in, pGz->st.avail_in)) {
                uint8_t *pbIn = pGz->st.next_in;
                uint32_t cbIn = pGz->st.avail_in;
                isal_inflate_reset(&pGz->st);
                isal_gzip_header_init(&pGz->hdr);
                pGz->st.crc_flag = ISAL_GZIP;
                pGz->st.next_in = pbIn;
                pGz->st.avail_in = cbIn;
            } else {
                pGz->fDone = true;  // anything after it is not the package's
            }
        } else if (cb == 0 && pGz->st.avail_in == 0 && pGz->fInputEnd) {
            *ppszError = "gzip: the package ends before its data";
            return -1;
        }
        if (cb > 0) {
            *ppv = pGz->abOut;
            return (ssize_t)cb;
        }
    }
    return 0;
}

void VyrGunzipClose(VyrGunzip *pGz) {
    free(pGz);
}
