/*
 * errchk.h - status check macro shared by the examples (Kelvane DCE example)
 */
#include <stdio.h>
#include <dce/dce_error.h>

#define ERROR_CHECK(status, text) \
    if ((status) != 0) fprintf(stderr, "%s: %lu\n", (text), (unsigned long)(status))
