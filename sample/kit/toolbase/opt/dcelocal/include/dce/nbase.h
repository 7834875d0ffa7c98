/*
 * nbase.h - Kelvane DCE base types (sample kit)
 */
#ifndef _DCE_NBASE_H
#define _DCE_NBASE_H

typedef unsigned long unsigned32;
typedef unsigned short unsigned16;
typedef unsigned char unsigned8;
typedef unsigned32 error_status_t;

#endif /* _DCE_NBASE_H */
