// STUB: replaced by the text streams.
#include "platform/textfile.h"
FILE *VyrFopen(const char *, const char *, APIRET *pulError) {
    if (pulError) *pulError = ERROR_INVALID_DRIVE;
    return nullptr;
}
APIRET VyrFsync(FILE *) { return ERROR_INVALID_HANDLE; }
