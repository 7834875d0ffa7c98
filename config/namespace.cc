// STUB: replaced by the namespace writer.
#include "config/config.h"
int Rencdslite(const char *, const char *, char) { return 0; }
int Mkcdslite(const char *, char, const char *, const char *) { return 6; }
