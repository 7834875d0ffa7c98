// STUB: replaced by the command processor.
#include "platform/cmd.h"
int VyrSystem(const char *) { return 1; }
int VyrQuoteArg(const char *, char *, size_t) { return 1; }
