/*
 * dceerror.h - Kelvane DCE error text lookup (sample kit)
 */
#ifndef _DCE_DCE_ERROR_H
#define _DCE_DCE_ERROR_H

#include <dce/nbase.h>

typedef unsigned char dce_error_string_t[160];
extern void dce_error_inq_text(unsigned32 status, dce_error_string_t text, int *rc);

#endif /* _DCE_DCE_ERROR_H */
