// STUB: replaced by host discovery.
#include "discovery/discovery.h"
int gethostinfo(char *, char *) { return 1; }
