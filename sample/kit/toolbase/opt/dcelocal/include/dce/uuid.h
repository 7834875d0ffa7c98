/*
 * uuid.h - Kelvane DCE UUID interface (sample kit)
 */
#ifndef _DCE_UUID_H
#define _DCE_UUID_H

#include <dce/nbase.h>

typedef struct {
    unsigned32 time_low;
    unsigned16 time_mid;
    unsigned16 time_hi_and_version;
    unsigned8 clock_seq_hi_and_reserved;
    unsigned8 clock_seq_low;
    unsigned8 node[6];
} uuid_t;
extern void uuid_create(uuid_t *uuid, unsigned32 *status);

#endif /* _DCE_UUID_H */
