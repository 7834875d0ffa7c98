// Packages decoded with liblzma and libzstd under UNPACK's bound; see
// unfilter.h. liblzma's memory limit and zstd's largest window are set
// on the decoder itself, so a block or frame over them fails where it
// begins, before its dictionary or window is taken.
#include "platform/unfilter.h"

#include <archive.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/syscall.h"

enum { kcbIn = 256 << 10, kcbOut = 1 << 20 };

// What a decoder holds beside its dictionary: liblzma's memory limit
// counts it too.
enum { kcbOverhead = 1 << 20 };

struct VyrUnfilter {
    int fd;
    int iFilter;
    uint64_t cbWindow;
    lzma_stream xz;      // xz, lzma, lzip
    ZSTD_DCtx *pZstd;    // zstd
    size_t iIn, cbIn;    // what is left of abIn
    bool fInputEnd;      // the package has no more bytes
    bool fDone;          // the stream ended
    bool fFrameOpen;     // zstd: inside a frame
    char achError[128];  // the last reason given
    bool fFailed;        // achError waits behind the data decoded before it
    uint8_t abIn[kcbIn];
    uint8_t abOut[kcbOut];
};

bool VyrUnfilterOwns(int iFilter) {
    return iFilter == ARCHIVE_FILTER_XZ || iFilter == ARCHIVE_FILTER_LZMA ||
           iFilter == ARCHIVE_FILTER_LZIP || iFilter == ARCHIVE_FILTER_ZSTD;
}

static const char *FilterName(int iFilter) {
    switch (iFilter) {
        case ARCHIVE_FILTER_XZ:
            return "xz";
        case ARCHIVE_FILTER_LZMA:
            return "lzma";
        case ARCHIVE_FILTER_LZIP:
            return "lzip";
        default:
            return "zstd";
    }
}

VyrUnfilter *VyrUnfilterOpen(int fd, int iFilter, uint64_t cbWindow) {
    if (!VyrUnfilterOwns(iFilter))
        return nullptr;
    VyrUnfilter *pUnf = (VyrUnfilter *)malloc(sizeof(VyrUnfilter));
    if (!pUnf)
        return nullptr;
    pUnf->fd = fd;
    pUnf->iFilter = iFilter;
    pUnf->cbWindow = cbWindow;
    pUnf->xz = LZMA_STREAM_INIT;
    pUnf->pZstd = nullptr;
    pUnf->iIn = pUnf->cbIn = 0;
    pUnf->fInputEnd = pUnf->fDone = pUnf->fFrameOpen = false;
    pUnf->achError[0] = 0;
    pUnf->fFailed = false;
    uint64_t cbLimit = cbWindow + kcbOverhead;
    lzma_ret rc = LZMA_OK;
    switch (iFilter) {
        case ARCHIVE_FILTER_XZ:
            rc = lzma_stream_decoder(&pUnf->xz, cbLimit, LZMA_CONCATENATED);
            break;
        case ARCHIVE_FILTER_LZMA:
            rc = lzma_alone_decoder(&pUnf->xz, cbLimit);
            break;
        case ARCHIVE_FILTER_LZIP:
            rc = lzma_lzip_decoder(&pUnf->xz, cbLimit, LZMA_CONCATENATED);
            break;
        case ARCHIVE_FILTER_ZSTD: {
            int iLog = 10;
            while (iLog < 31 && ((uint64_t)1 << (iLog + 1)) <= cbWindow)
                iLog++;
            pUnf->pZstd = ZSTD_createDCtx();
            if (!pUnf->pZstd ||
                ZSTD_isError(ZSTD_DCtx_setParameter(pUnf->pZstd, ZSTD_d_windowLogMax, iLog)))
                rc = LZMA_MEM_ERROR;
            break;
        }
    }
    if (rc != LZMA_OK) {
        VyrUnfilterClose(pUnf);
        return nullptr;
    }
    return pUnf;
}

/*
** Reads more of the package when what was read is used up. Returns false
** on a read error.
*/
static bool FillInput(VyrUnfilter *pUnf) {
    if (pUnf->iIn < pUnf->cbIn || pUnf->fInputEnd)
        return true;
    for (;;) {
        ssize_t cb = osRead(pUnf->fd, pUnf->abIn, kcbIn);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return false;
        pUnf->iIn = 0;
        pUnf->cbIn = (size_t)cb;
        pUnf->fInputEnd = cb == 0;
        return true;
    }
}

static ssize_t Fail(VyrUnfilter *pUnf, const char **ppszError, const char *pszWhy) {
    snprintf(pUnf->achError, sizeof pUnf->achError, "%s: %s", FilterName(pUnf->iFilter), pszWhy);
    pUnf->fFailed = true;
    *ppszError = pUnf->achError;
    return -1;
}

// The data decoded before a failure goes first; the failure comes with
// the next call.
static ssize_t DataFirst(VyrUnfilter *pUnf, const void **ppv, size_t cb) {
    *ppv = pUnf->abOut;
    return (ssize_t)cb;
}

static ssize_t OverBound(VyrUnfilter *pUnf, const char **ppszError, uint64_t cbNeeded) {
    char ach[96];
    if (cbNeeded)
        snprintf(ach, sizeof ach, "a block needs %llu MiB, over the %llu MiB UNPACK reads",
                 (unsigned long long)((cbNeeded + (1 << 19)) >> 20),
                 (unsigned long long)(pUnf->cbWindow >> 20));
    else
        snprintf(ach, sizeof ach, "a frame needs a window over the %llu MiB UNPACK reads",
                 (unsigned long long)(pUnf->cbWindow >> 20));
    return Fail(pUnf, ppszError, ach);
}

static ssize_t ReadLzma(VyrUnfilter *pUnf, const void **ppv, const char **ppszError) {
    lzma_stream *pxz = &pUnf->xz;
    while (!pUnf->fDone) {
        if (!FillInput(pUnf))
            return Fail(pUnf, ppszError, "cannot read the package");
        pxz->next_in = pUnf->abIn + pUnf->iIn;
        pxz->avail_in = pUnf->cbIn - pUnf->iIn;
        pxz->next_out = pUnf->abOut;
        pxz->avail_out = kcbOut;
        lzma_ret rc = lzma_code(pxz, pUnf->fInputEnd ? LZMA_FINISH : LZMA_RUN);
        pUnf->iIn = pUnf->cbIn - pxz->avail_in;
        size_t cb = kcbOut - pxz->avail_out;
        ssize_t iRc = 0;
        if (rc == LZMA_STREAM_END)
            pUnf->fDone = true;
        else if (rc == LZMA_MEMLIMIT_ERROR)
            iRc = OverBound(pUnf, ppszError, lzma_memusage(pxz));
        else if (rc == LZMA_BUF_ERROR)
            iRc = Fail(pUnf, ppszError, "the package ends before its data");
        else if (rc != LZMA_OK)
            iRc = Fail(pUnf, ppszError, "damaged data");
        if (cb > 0)
            return DataFirst(pUnf, ppv, cb);
        if (iRc < 0)
            return iRc;
    }
    return 0;
}

static ssize_t ReadZstd(VyrUnfilter *pUnf, const void **ppv, const char **ppszError) {
    while (!pUnf->fDone) {
        if (!FillInput(pUnf))
            return Fail(pUnf, ppszError, "cannot read the package");
        if (pUnf->fInputEnd && !pUnf->fFrameOpen) {
            pUnf->fDone = true;
            break;
        }
        ZSTD_inBuffer in = {pUnf->abIn, pUnf->cbIn, pUnf->iIn};
        ZSTD_outBuffer out = {pUnf->abOut, kcbOut, 0};
        size_t rc = ZSTD_decompressStream(pUnf->pZstd, &out, &in);
        pUnf->iIn = in.pos;
        if (ZSTD_isError(rc)) {
            if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                OverBound(pUnf, ppszError, 0);
            else
                Fail(pUnf, ppszError, "damaged data");
            return out.pos > 0 ? DataFirst(pUnf, ppv, out.pos) : -1;
        }
        pUnf->fFrameOpen = rc != 0;  // 0: a frame ended, another may follow
        if (out.pos > 0)
            return DataFirst(pUnf, ppv, out.pos);
        if (pUnf->fInputEnd && pUnf->fFrameOpen)  // nothing left to flush
            return Fail(pUnf, ppszError, "the package ends before its data");
    }
    return 0;
}

ssize_t VyrUnfilterRead(VyrUnfilter *pUnf, const void **ppv, const char **ppszError) {
    *ppszError = nullptr;
    if (pUnf->fFailed) {
        *ppszError = pUnf->achError;
        return -1;
    }
    return pUnf->pZstd ? ReadZstd(pUnf, ppv, ppszError) : ReadLzma(pUnf, ppv, ppszError);
}

void VyrUnfilterClose(VyrUnfilter *pUnf) {
    if (!pUnf)
        return;
    lzma_end(&pUnf->xz);
    ZSTD_freeDCtx(pUnf->pZstd);
    free(pUnf);
}
