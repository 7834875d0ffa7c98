// What a package's decoders would hold, from its headers; see window.h.
//
// Every count and size read here is checked against what is left of the
// bytes it was read from before it is used, so that a header that lies
// makes a short walk, never a large allocation.
#include "platform/window.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>
#include <vector>

/*
** Reads the xz variable-length integer at pb[*pi], below cb, into *pul.
** Returns false when it is cut or longer than xz allows.
*/
static bool GetXzVarint(const unsigned char *pb, size_t cb, size_t *pi, uint64_t *pul) {
    *pul = 0;
    for (int i = 0; i < 9 && *pi < cb; i++) {
        unsigned char b = pb[(*pi)++];
        *pul |= (uint64_t)(b & 0x7f) << (7 * i);
        if (!(b & 0x80))
            return b != 0 || i == 0;
    }
    return false;
}

// The dictionary an LZMA2 properties byte gives, or 0 for one out of range.
static uint64_t Lzma2Dict(unsigned char bProps) {
    if (bProps > 40)
        return 0;
    return bProps == 40 ? 0xffffffffu : (uint64_t)(2 | (bProps & 1)) << (bProps / 2 + 11);
}

static uint32_t GetLe32(const unsigned char *pb) {
    return pb[0] | (uint32_t)pb[1] << 8 | (uint32_t)pb[2] << 16 | (uint32_t)pb[3] << 24;
}

static uint64_t GetLe64(const unsigned char *pb) {
    return GetLe32(pb) | (uint64_t)GetLe32(pb + 4) << 32;
}

static unsigned GetLe16(const unsigned char *pb) {
    return pb[0] | (unsigned)pb[1] << 8;
}

// The block's filter chain ends in LZMA2; BCJ or delta may come before it.
uint64_t VyrXzDict(const unsigned char *pb, size_t cb) {
    enum { kcbStreamHeader = 12 };
    if (cb <= kcbStreamHeader || pb[kcbStreamHeader] == 0)  // cut, or the index: no block
        return 0;
    size_t cbHeader = ((size_t)pb[kcbStreamHeader] + 1) * 4;
    if (cb < kcbStreamHeader + cbHeader)
        return 0;
    const unsigned char *pbBlock = pb + kcbStreamHeader;
    size_t cbEnd = cbHeader - 4;  // the CRC32 closes the header
    unsigned char bFlags = pbBlock[1];
    size_t i = 2;
    uint64_t ul;
    for (unsigned char bSize : {0x40, 0x80})  // compressed, uncompressed size
        if ((bFlags & bSize) && !GetXzVarint(pbBlock, cbEnd, &i, &ul))
            return 0;
    int cFilters = (bFlags & 3) + 1;
    for (int iFilter = 0; iFilter < cFilters; iFilter++) {
        uint64_t ulId, cbProps;
        if (!GetXzVarint(pbBlock, cbEnd, &i, &ulId) || !GetXzVarint(pbBlock, cbEnd, &i, &cbProps) ||
            cbProps > cbEnd - i)
            return 0;
        if (iFilter + 1 == cFilters)
            return ulId == 0x21 && cbProps == 1 ? Lzma2Dict(pbBlock[i]) : 0;
        i += (size_t)cbProps;
    }
    return 0;
}

// In a frame of a single segment the window is its content size.
uint64_t VyrZstdWindow(const unsigned char *pb, size_t cb) {
    if (cb < 5)
        return 0;
    unsigned char bDesc = pb[4];
    bool fSingle = bDesc & 0x20;
    if (!fSingle) {
        if (cb < 6)
            return 0;
        uint64_t ulBase = (uint64_t)1 << (10 + (pb[5] >> 3));
        return ulBase + ulBase / 8 * (pb[5] & 7);
    }
    static const size_t kacbDictId[] = {0, 1, 2, 4}, kacbSize[] = {1, 2, 4, 8};
    size_t i = 5 + kacbDictId[bDesc & 3];
    size_t cbSize = kacbSize[bDesc >> 6];
    if (cb < i + cbSize)
        return 0;
    uint64_t ulSize = 0;
    for (size_t j = 0; j < cbSize; j++)
        ulSize |= (uint64_t)pb[i + j] << (8 * j);
    return cbSize == 2 ? ulSize + 256 : ulSize;
}

// Notes the first size over its bound.
static void NoteOver(VyrOver *pOver, const char *pszKind, uint64_t cb, uint64_t cbBound) {
    if (!pOver->pszKind && !pOver->pszUnread && cb > cbBound) {
        pOver->pszKind = pszKind;
        pOver->cb = cb;
        pOver->cbBound = cbBound;
    }
}

static void NoteUnread(VyrOver *pOver, const char *pszWhy) {
    if (!pOver->pszKind && !pOver->pszUnread)
        pOver->pszUnread = pszWhy;
}

static bool Done(const VyrOver *pOver) {
    return pOver->pszKind || pOver->pszUnread;
}

static size_t ReadAt(const VyrPackageBytes *pBytes, int64_t iOffset, void *pv, size_t cb) {
    if (cb == 0 || iOffset < 0 || iOffset >= pBytes->cbSize)
        return 0;
    return pBytes->pfnRead(pBytes->pvCtx, iOffset, pv, cb);
}

/* ---- 7z ---- */

static const unsigned char kab7zSig[6] = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c};

// The property ids of a 7z header.
enum {
    k7zEnd = 0x00,
    k7zHeader = 0x01,
    k7zArchiveProperties = 0x02,
    k7zAdditionalStreamsInfo = 0x03,
    k7zMainStreamsInfo = 0x04,
    k7zPackInfo = 0x06,
    k7zUnpackInfo = 0x07,
    k7zSubStreamsInfo = 0x08,
    k7zSize = 0x09,
    k7zCrc = 0x0a,
    k7zFolder = 0x0b,
    k7zCodersUnpackSize = 0x0c,
    k7zEncodedHeader = 0x17,
};

// The coders whose memory the reader takes from their properties.
enum : uint64_t {
    k7zCopy = 0x00,
    k7zLzma2 = 0x21,
    k7zLzma = 0x030101,
    k7zBcj2 = 0x0303011b,
    k7zPpmd = 0x030401,
};

// A cursor over header bytes; a read past the end sets fBad and gives 0.
struct Cursor {
    const unsigned char *pb, *pbEnd;
    bool fBad;

    unsigned char Byte() {
        if (pb >= pbEnd) {
            fBad = true;
            return 0;
        }
        return *pb++;
    }
    // A 7z NUMBER: the leading one bits of its first byte count the bytes
    // that follow it.
    uint64_t Number() {
        unsigned char bFirst = Byte();
        uint64_t ul = 0;
        unsigned char bMask = 0x80;
        for (int i = 0; i < 8; i++, bMask >>= 1) {
            if (!(bFirst & bMask))
                return ul | (uint64_t)(bFirst & (bMask - 1)) << (8 * i);
            ul |= (uint64_t)Byte() << (8 * i);
        }
        return ul;
    }
    // A count of things each at least cbEach bytes long in what is left.
    uint64_t Count(size_t cbEach) {
        uint64_t ul = Number();
        if (ul > (uint64_t)(pbEnd - pb) / cbEach + 1)
            fBad = true;
        return fBad ? 0 : ul;
    }
    void Skip(uint64_t cb) {
        if (cb > (uint64_t)(pbEnd - pb)) {
            fBad = true;
            pb = pbEnd;
        } else {
            pb += cb;
        }
    }
};

struct Coder7z {
    uint64_t ulId;
    uint64_t cIn, cOut;
    const unsigned char *pbProps;
    size_t cbProps;
};

struct Folder7z {
    std::vector<Coder7z> vCoder;
    std::vector<std::pair<uint64_t, uint64_t>> vBind;  // in index, out index
    std::vector<uint64_t> vPacked;                     // in indices fed by packed streams
    std::vector<uint64_t> vUnpackSize;                 // per out stream
};

struct Streams7z {
    uint64_t ulPackPos = 0;
    std::vector<uint64_t> vPackSize;
    std::vector<Folder7z> vFolder;
};

// Passes over a list of digests of cItems items.
static void SkipDigests(Cursor *pc, uint64_t cItems) {
    uint64_t cDefined = cItems;
    if (pc->Byte() == 0) {
        cDefined = 0;
        unsigned char bBits = 0;
        for (uint64_t i = 0; i < cItems && !pc->fBad; i++) {
            if (i % 8 == 0)
                bBits = pc->Byte();
            cDefined += (bBits >> (7 - i % 8)) & 1;
        }
    }
    pc->Skip(cDefined * 4);
}

static void ReadFolder(Cursor *pc, Folder7z *pFolder) {
    uint64_t cCoders = pc->Count(1);
    if (cCoders == 0 || cCoders > 64)
        pc->fBad = true;
    uint64_t cIn = 0, cOut = 0;
    for (uint64_t i = 0; i < cCoders && !pc->fBad; i++) {
        Coder7z c = {};
        unsigned char bFlags = pc->Byte();
        if (bFlags & 0xc0) {  // alternative methods: no reader has them
            pc->fBad = true;
            break;
        }
        for (int j = 0; j < (bFlags & 0x0f); j++)
            c.ulId = c.ulId << 8 | pc->Byte();
        c.cIn = c.cOut = 1;
        if (bFlags & 0x10) {
            c.cIn = pc->Number();
            c.cOut = pc->Number();
            if (c.cIn > 64 || c.cOut > 64)
                pc->fBad = true;
        }
        if (bFlags & 0x20) {
            uint64_t cb = pc->Number();
            c.pbProps = pc->pb;
            pc->Skip(cb);
            c.cbProps = pc->fBad ? 0 : (size_t)cb;
        }
        cIn += c.cIn;
        cOut += c.cOut;
        pFolder->vCoder.push_back(c);
    }
    if (pc->fBad || cOut == 0 || cIn + 1 < cOut) {
        pc->fBad = true;
        return;
    }
    for (uint64_t i = 0; i + 1 < cOut; i++) {
        uint64_t iIn = pc->Number(), iOut = pc->Number();
        pFolder->vBind.push_back({iIn, iOut});
    }
    uint64_t cPacked = cIn - (cOut - 1);
    if (cPacked == 1) {
        for (uint64_t i = 0; i < cIn; i++) {
            bool fBound = false;
            for (const auto &bind : pFolder->vBind)
                fBound = fBound || bind.first == i;
            if (!fBound) {
                pFolder->vPacked.push_back(i);
                break;
            }
        }
    } else {
        for (uint64_t i = 0; i < cPacked && !pc->fBad; i++)
            pFolder->vPacked.push_back(pc->Number());
    }
    pFolder->vUnpackSize.resize(cOut);
}

/*
** Reads a StreamsInfo up to its substreams, which hold nothing a decoder
** sizes itself by.
*/
static void ReadStreams(Cursor *pc, Streams7z *pStreams) {
    unsigned char bId = pc->Byte();
    if (bId == k7zPackInfo) {
        pStreams->ulPackPos = pc->Number();
        uint64_t cPack = pc->Count(1);
        bId = pc->Byte();
        if (bId == k7zSize) {
            for (uint64_t i = 0; i < cPack && !pc->fBad; i++)
                pStreams->vPackSize.push_back(pc->Number());
            bId = pc->Byte();
        }
        if (bId == k7zCrc) {
            SkipDigests(pc, cPack);
            bId = pc->Byte();
        }
        if (bId != k7zEnd)
            pc->fBad = true;
        bId = pc->Byte();
    }
    if (bId == k7zUnpackInfo && !pc->fBad) {
        if (pc->Byte() != k7zFolder)
            pc->fBad = true;
        uint64_t cFolders = pc->Count(2);
        if (pc->Byte() != 0)  // folders kept in another stream: no reader has them
            pc->fBad = true;
        pStreams->vFolder.resize(cFolders);
        for (uint64_t i = 0; i < cFolders && !pc->fBad; i++)
            ReadFolder(pc, &pStreams->vFolder[i]);
        if (pc->Byte() != k7zCodersUnpackSize)
            pc->fBad = true;
        for (Folder7z &f : pStreams->vFolder)
            for (uint64_t &ul : f.vUnpackSize)
                ul = pc->Number();
        bId = pc->Byte();
        if (bId == k7zCrc) {
            SkipDigests(pc, cFolders);
            bId = pc->Byte();
        }
        if (bId != k7zEnd)
            pc->fBad = true;
    }
}

// The size of the stream that feeds in stream iIn of the folder: a coder's
// output, or a packed stream (the folder's own ones start at iPackBase).
static uint64_t InStreamSize(const Streams7z &streams, const Folder7z &f, uint64_t iIn,
                             size_t iPackBase) {
    for (const auto &bind : f.vBind)
        if (bind.first == iIn)
            return bind.second < f.vUnpackSize.size() ? f.vUnpackSize[bind.second] : 0;
    for (size_t i = 0; i < f.vPacked.size(); i++)
        if (f.vPacked[i] == iIn && iPackBase + i < streams.vPackSize.size())
            return streams.vPackSize[iPackBase + i];
    return 0;
}

static void CheckFolders(const Streams7z &streams, uint64_t cbMax, VyrOver *pOver) {
    size_t iPackBase = 0;
    for (const Folder7z &f : streams.vFolder) {
        uint64_t iIn = 0;
        for (const Coder7z &c : f.vCoder) {
            if (c.ulId == k7zLzma && c.cbProps >= 5)
                NoteOver(pOver, "dictionary", GetLe32(c.pbProps + 1), cbMax);
            else if (c.ulId == k7zLzma2 && c.cbProps >= 1)
                NoteOver(pOver, "dictionary", Lzma2Dict(c.pbProps[0]), cbMax);
            else if (c.ulId == k7zPpmd && c.cbProps >= 5)
                NoteOver(pOver, "PPMd model", GetLe32(c.pbProps + 1), cbMax);
            else if (c.ulId == k7zBcj2)
                for (uint64_t j = 1; j < c.cIn; j++)  // held whole before the main stream
                    NoteOver(pOver, "BCJ2 stream", InStreamSize(streams, f, iIn + j, iPackBase),
                             cbMax);
            iIn += c.cIn;
        }
        iPackBase += f.vPacked.size();
    }
}

/*
** Decodes the packed header of the folder (one LZMA or LZMA2 coder, or a
** copy) into *pv. Returns null, or why it cannot be read.
*/
static const char *DecodeHeader(const VyrPackageBytes *pBytes, int64_t iStart,
                                const Streams7z &streams, std::vector<unsigned char> *pv) {
    if (streams.vFolder.size() != 1 || streams.vFolder[0].vCoder.size() != 1 ||
        streams.vPackSize.empty())
        return "7z header packed in a way UNPACK does not read";
    const Folder7z &f = streams.vFolder[0];
    const Coder7z &c = f.vCoder[0];
    uint64_t cbPacked = streams.vPackSize[0], cbOut = f.vUnpackSize[0];
    int64_t iPacked = iStart + 32 + (int64_t)streams.ulPackPos;
    if (streams.ulPackPos > (uint64_t)pBytes->cbSize || cbPacked > (uint64_t)pBytes->cbSize ||
        iPacked + (int64_t)cbPacked > pBytes->cbSize)
        return "7z header beyond the end of the package";
    std::vector<unsigned char> vIn((size_t)cbPacked);
    if (ReadAt(pBytes, iPacked, vIn.data(), vIn.size()) != vIn.size())
        return "7z header that cannot be read";
    if (c.ulId == k7zCopy) {
        if (cbOut != cbPacked)
            return "7z header that cannot be read";
        *pv = std::move(vIn);
        return nullptr;
    }
    if (c.ulId != k7zLzma && c.ulId != k7zLzma2)
        return "7z header packed in a way UNPACK does not read";
    lzma_filter aFilter[2] = {{c.ulId == k7zLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&aFilter[0], nullptr, c.pbProps, c.cbProps) != LZMA_OK)
        return "7z header that cannot be read";
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret rc = lzma_raw_decoder(&strm, aFilter);
    free(aFilter[0].options);
    if (rc != LZMA_OK)
        return "7z header that cannot be read";
    pv->resize((size_t)cbOut);
    strm.next_in = vIn.data();
    strm.avail_in = vIn.size();
    strm.next_out = pv->data();
    strm.avail_out = pv->size();
    while (strm.avail_out > 0) {
        rc = lzma_code(&strm, LZMA_FINISH);
        if (rc != LZMA_OK)
            break;
    }
    lzma_end(&strm);
    return strm.avail_out == 0 ? nullptr : "7z header that cannot be read";
}

std::vector<int64_t> Vyr7zStarts(const VyrPackageBytes *pBytes) {
    // A self-extracting program holds the archive where libarchive looks
    // for it, anywhere from 156 KiB to 384 KiB into the file; each place a
    // signature stands there is one the reader may take.
    enum { kiSfxMin = 0x27000, kiSfxMax = 0x60000 };
    std::vector<int64_t> vStart;
    unsigned char ab[6];
    if (ReadAt(pBytes, 0, ab, sizeof ab) < 6)
        return vStart;
    if (memcmp(ab, kab7zSig, 6) == 0) {
        vStart.push_back(0);
        return vStart;
    }
    if (ab[0] != 'M' || ab[1] != 'Z' || pBytes->cbSize <= kiSfxMin)
        return vStart;
    std::vector<unsigned char> v(kiSfxMax - kiSfxMin + 5);
    size_t cb = ReadAt(pBytes, kiSfxMin, v.data(), v.size());
    for (size_t i = 0; i + 6 <= cb; i++)
        if (v[i] == '7' && memcmp(&v[i], kab7zSig, 6) == 0)
            vStart.push_back(kiSfxMin + (int64_t)i);
    return vStart;
}

void VyrCheck7z(const VyrPackageBytes *pBytes, int64_t iStart, uint64_t cbMax, uint64_t cbHeaderMax,
                VyrOver *pOver) {
    unsigned char abSig[32];
    if (ReadAt(pBytes, iStart, abSig, sizeof abSig) != sizeof abSig)
        return;  // the reader names what is cut
    uint64_t iNext = GetLe64(abSig + 12), cbNext = GetLe64(abSig + 20);
    if (cbNext == 0)
        return;  // no header: nothing to decode
    NoteOver(pOver, "header", cbNext, cbHeaderMax);
    if (Done(pOver))
        return;
    if (iNext > (uint64_t)pBytes->cbSize ||
        iStart + 32 + (int64_t)iNext + (int64_t)cbNext > pBytes->cbSize)
        return;  // the reader finds no header: nothing is decoded
    std::vector<unsigned char> vHeader((size_t)cbNext);
    if (ReadAt(pBytes, iStart + 32 + (int64_t)iNext, vHeader.data(), vHeader.size()) !=
        vHeader.size())
        return;
    Cursor c = {vHeader.data(), vHeader.data() + vHeader.size(), false};
    unsigned char bId = c.Byte();
    if (bId == k7zEncodedHeader) {
        Streams7z streams;
        ReadStreams(&c, &streams);
        if (c.fBad || streams.vFolder.empty())
            return NoteUnread(pOver, "7z header that cannot be read");
        CheckFolders(streams, cbMax, pOver);
        for (const Folder7z &f : streams.vFolder)
            for (uint64_t cb : f.vUnpackSize)
                NoteOver(pOver, "header", cb, cbHeaderMax);
        for (uint64_t cb : streams.vPackSize)  // read whole to be decoded
            NoteOver(pOver, "header", cb, cbHeaderMax);
        if (Done(pOver))
            return;
        std::vector<unsigned char> vDecoded;
        const char *pszWhy = DecodeHeader(pBytes, iStart, streams, &vDecoded);
        if (pszWhy)
            return NoteUnread(pOver, pszWhy);
        vHeader = std::move(vDecoded);
        c = {vHeader.data(), vHeader.data() + vHeader.size(), false};
        bId = c.Byte();
    }
    if (bId != k7zHeader)
        return NoteUnread(pOver, "7z header that cannot be read");
    bId = c.Byte();
    if (bId == k7zArchiveProperties) {
        while (!c.fBad && c.Byte() != 0)
            c.Skip(c.Number());
        bId = c.Byte();
    }
    for (unsigned char bStreams : {k7zAdditionalStreamsInfo, k7zMainStreamsInfo}) {
        if (bId != bStreams || c.fBad)
            continue;
        Streams7z streams;
        ReadStreams(&c, &streams);
        if (c.fBad)
            return NoteUnread(pOver, "7z header that cannot be read");
        CheckFolders(streams, cbMax, pOver);
        if (bStreams == k7zMainStreamsInfo)
            break;
        bId = c.Byte();
    }
    if (c.fBad)
        NoteUnread(pOver, "7z header that cannot be read");
}

/* ---- zip ---- */

// The methods whose decoders size themselves by the data's first bytes.
enum { kZipLzma = 14, kZipZstd = 93, kZipXz = 95, kZipPpmd = 98 };

// Reads the package a window at a time, for walks of many small steps.
struct Window {
    const VyrPackageBytes *pBytes;
    std::vector<unsigned char> v;
    int64_t iAt = -1;  // where v starts

    // The cb bytes at iPos into pb; false when the package is shorter.
    bool Get(int64_t iPos, size_t cb, unsigned char *pb) {
        if (iAt < 0 || iPos < iAt || iPos + (int64_t)cb > iAt + (int64_t)v.size()) {
            v.resize(64 * 1024);
            v.resize(ReadAt(pBytes, iPos, v.data(), v.size()));
            iAt = iPos;
        }
        if (iPos + (int64_t)cb > iAt + (int64_t)v.size())
            return false;
        memcpy(pb, &v[(size_t)(iPos - iAt)], cb);
        return true;
    }
};

/*
** Walks the zstd frames from iPos to iEnd: their blocks carry their sizes,
** so every frame's window is known before any is decoded. Skippable
** frames are passed over; the walk stops where the bytes are no frame.
*/
static void CheckZstdFrames(const VyrPackageBytes *pBytes, int64_t iPos, int64_t iEnd,
                            uint64_t cbMax, VyrOver *pOver) {
    static const size_t kacbDictId[] = {0, 1, 2, 4}, kacbSize[] = {0, 2, 4, 8};
    Window w = {pBytes, {}};
    unsigned char ab[18];
    while (!Done(pOver) && iPos + 8 <= iEnd && w.Get(iPos, 8, ab)) {
        if ((GetLe32(ab) & 0xfffffff0u) == 0x184d2a50u) {
            iPos += 8 + (int64_t)GetLe32(ab + 4);
            continue;
        }
        if (GetLe32(ab) != 0xfd2fb528u)
            return;  // the reader names the damage
        unsigned char bDesc = ab[4];
        bool fSingle = bDesc & 0x20;
        size_t cbHeader = 5 + !fSingle + kacbDictId[bDesc & 3] +
                          (fSingle && bDesc >> 6 == 0 ? 1 : kacbSize[bDesc >> 6]);
        if (!w.Get(iPos, cbHeader, ab))
            return;
        NoteOver(pOver, "window", VyrZstdWindow(ab, cbHeader), cbMax);
        iPos += (int64_t)cbHeader;
        for (bool fLast = false; !fLast;) {
            if (!w.Get(iPos, 3, ab))
                return;
            uint32_t ulBlock = ab[0] | (uint32_t)ab[1] << 8 | (uint32_t)ab[2] << 16;
            unsigned uType = (ulBlock >> 1) & 3;  // raw, RLE (one byte), compressed
            if (uType == 3)
                return;
            fLast = ulBlock & 1;
            iPos += 3 + (uType == 1 ? 1 : (int64_t)(ulBlock >> 3));
        }
        if (bDesc & 4)  // the content checksum
            iPos += 4;
    }
}

/*
** Looks at the data of a member compressed with uMethod at iData: the
** first bytes, or every zstd frame up to iEnd (the frames end where the
** next header begins); other methods need no look.
*/
static void CheckZipData(const VyrPackageBytes *pBytes, unsigned uMethod, int64_t iData,
                         int64_t iEnd, uint64_t cbMax, VyrOver *pOver) {
    if (uMethod != kZipLzma && uMethod != kZipXz && uMethod != kZipZstd && uMethod != kZipPpmd)
        return;
    unsigned char ab[64];
    size_t cb = ReadAt(pBytes, iData, ab, sizeof ab);
    switch (uMethod) {
        case kZipLzma:  // version (2 bytes), properties size (2), properties
            if (cb >= 9)
                NoteOver(pOver, "dictionary", GetLe32(ab + 5), cbMax);
            break;
        case kZipXz:
            NoteOver(pOver, "dictionary", VyrXzDict(ab, cb), cbMax);
            break;
        case kZipZstd:
            CheckZstdFrames(pBytes, iData, iEnd, cbMax, pOver);
            break;
        case kZipPpmd:  // order, memory in MiB less one, restore method
            if (cb >= 2)
                NoteOver(pOver, "PPMd model", (uint64_t)(((GetLe16(ab) >> 4) & 0xff) + 1) << 20,
                         cbMax);
            break;
    }
}

/*
** Checks the data of the member whose local header is at iLocal, by its
** method and by uDirMethod, the central directory's. Returns the offset of its data,
** or -1 when there is no local header there.
*/
static int64_t CheckLocal(const VyrPackageBytes *pBytes, int64_t iLocal, unsigned uDirMethod,
                          uint64_t cbMax, VyrOver *pOver) {
    unsigned char ab[30];
    if (ReadAt(pBytes, iLocal, ab, sizeof ab) != sizeof ab || memcmp(ab, "PK\3\4", 4) != 0)
        return -1;
    unsigned uFlags = GetLe16(ab + 6), uMethod = GetLe16(ab + 8);
    unsigned cbName = GetLe16(ab + 26), cbExtra = GetLe16(ab + 28);
    int64_t iData = iLocal + 30 + cbName + cbExtra;
    if (!(uFlags & 1)) {  // encrypted data is never decoded
        // The central directory may name another method than the local
        // header: the data is looked at as both.
        for (unsigned u : {uMethod, uDirMethod})
            CheckZipData(pBytes, u, iData, pBytes->cbSize, cbMax, pOver);
        if (Done(pOver) && pOver->strMember.empty()) {
            pOver->strMember.resize(cbName);
            pOver->strMember.resize(ReadAt(pBytes, iLocal + 30, &pOver->strMember[0], cbName));
        }
    }
    return iData;
}

/*
** Walks the local headers from the start of the package, as a reader that
** streams it would, until a member whose size only its data tells.
*/
static void WalkLocals(const VyrPackageBytes *pBytes, uint64_t cbMax, VyrOver *pOver) {
    int64_t iLocal = 0;
    while (!Done(pOver)) {
        unsigned char ab[30];
        if (ReadAt(pBytes, iLocal, ab, sizeof ab) != sizeof ab || memcmp(ab, "PK\3\4", 4) != 0)
            return;
        int64_t iData = CheckLocal(pBytes, iLocal, 0, cbMax, pOver);
        uint32_t cbPacked = GetLe32(ab + 18);
        if ((GetLe16(ab + 6) & 8) || cbPacked == 0xffffffffu)
            return;  // a data descriptor, or zip64 sizes
        iLocal = iData + cbPacked;
    }
}

void VyrCheckZip(const VyrPackageBytes *pBytes, uint64_t cbMax, uint64_t cbHeaderMax,
                 VyrOver *pOver) {
    WalkLocals(pBytes, cbMax, pOver);
    // The end record, with a comment of up to 64 KiB after it.
    enum { kcbEnd = 22, kcbTail = kcbEnd + 0xffff };
    int64_t iTail = pBytes->cbSize > kcbTail ? pBytes->cbSize - kcbTail : 0;
    std::vector<unsigned char> vTail((size_t)(pBytes->cbSize - iTail));
    vTail.resize(ReadAt(pBytes, iTail, vTail.data(), vTail.size()));
    int64_t iEnd = -1;
    for (size_t i = vTail.size() >= kcbEnd ? vTail.size() - kcbEnd + 1 : 0; i-- > 0;) {
        if (memcmp(&vTail[i], "PK\5\6", 4) == 0) {
            iEnd = iTail + (int64_t)i;
            break;
        }
    }
    if (iEnd < 0 || Done(pOver))
        return;
    const unsigned char *pbEnd = &vTail[(size_t)(iEnd - iTail)];
    uint64_t cEntries = GetLe16(pbEnd + 10), cbDir = GetLe32(pbEnd + 12),
             iDir = GetLe32(pbEnd + 16);
    if (cEntries == 0xffff || cbDir == 0xffffffffu || iDir == 0xffffffffu) {
        // zip64: the locator just before the end record points at its own.
        unsigned char abLoc[20], ab64[56];
        if (iEnd < 20 || ReadAt(pBytes, iEnd - 20, abLoc, 20) != 20 ||
            memcmp(abLoc, "PK\6\7", 4) != 0 ||
            ReadAt(pBytes, (int64_t)(GetLe64(abLoc + 8) & INT64_MAX), ab64, 56) != 56 ||
            memcmp(ab64, "PK\6\6", 4) != 0)
            return;
        cEntries = GetLe64(ab64 + 32);
        cbDir = GetLe64(ab64 + 40);
        iDir = GetLe64(ab64 + 48);
    }
    NoteOver(pOver, "central directory", cbDir, cbHeaderMax);
    if (Done(pOver) || iDir > (uint64_t)pBytes->cbSize || cbDir > (uint64_t)iEnd)
        return;
    // Bytes before the archive (a program it extracts itself with) move
    // every offset by the same amount.
    int64_t iBase = iEnd - (int64_t)cbDir - (int64_t)iDir;
    if (iBase < 0)
        iBase = 0;
    std::vector<unsigned char> vDir((size_t)cbDir);
    vDir.resize(ReadAt(pBytes, iBase + (int64_t)iDir, vDir.data(), vDir.size()));
    size_t i = 0;
    for (uint64_t iEntry = 0; iEntry < cEntries && !Done(pOver); iEntry++) {
        if (vDir.size() - i < 46 || memcmp(&vDir[i], "PK\1\2", 4) != 0)
            return;  // the reader names the damage
        const unsigned char *pb = &vDir[i];
        unsigned uMethod = GetLe16(pb + 10);
        size_t cbName = GetLe16(pb + 28), cbExtra = GetLe16(pb + 30), cbComment = GetLe16(pb + 32);
        uint64_t iLocal = GetLe32(pb + 42);
        if (vDir.size() - i - 46 < cbName + cbExtra + cbComment)
            return;
        if (iLocal == 0xffffffffu) {
            // zip64 extra field: the sizes it holds come before the offset.
            const unsigned char *pbExtra = pb + 46 + cbName;
            for (size_t j = 0; j + 4 <= cbExtra;) {
                unsigned uId = GetLe16(pbExtra + j), cb = GetLe16(pbExtra + j + 2);
                if (uId == 1) {
                    size_t iField = (GetLe32(pb + 24) == 0xffffffffu ? 8 : 0) +
                                    (GetLe32(pb + 20) == 0xffffffffu ? 8 : 0);
                    if (iField + 8 <= cb && j + 4 + cb <= cbExtra)
                        iLocal = GetLe64(pbExtra + j + 4 + iField);
                    break;
                }
                j += 4 + cb;
            }
        }
        if (iLocal < (uint64_t)pBytes->cbSize) {
            if (CheckLocal(pBytes, iBase + (int64_t)iLocal, uMethod, cbMax, pOver) < 0 && iBase > 0)
                CheckLocal(pBytes, (int64_t)iLocal, uMethod, cbMax, pOver);
            if (Done(pOver) && pOver->strMember.empty())
                pOver->strMember.assign((const char *)pb + 46, cbName);
        }
        i += 46 + cbName + cbExtra + cbComment;
    }
}
