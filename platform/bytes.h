// Little-endian words in byte records, as the protocol manager's request
// blocks and characteristics tables hold them.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include "platform/os.h"

inline USHORT GetU16(const unsigned char *pb, int off) {
    return (USHORT)(pb[off] | pb[off + 1] << 8);
}

inline ULONG GetU32(const unsigned char *pb, int off) {
    return (ULONG)pb[off] | (ULONG)pb[off + 1] << 8 | (ULONG)pb[off + 2] << 16 |
           (ULONG)pb[off + 3] << 24;
}

inline void PutU16(unsigned char *pb, int off, USHORT us) {
    pb[off] = (unsigned char)us;
    pb[off + 1] = (unsigned char)(us >> 8);
}

inline void PutU32(unsigned char *pb, int off, ULONG ul) {
    for (int i = 0; i < 4; i++)
        pb[off + i] = (unsigned char)(ul >> (8 * i));
}
