// STUB: replaced by the configuration run.
#include "config/config.h"
void Config(void) {}
int DelOldFiles(char) { return 0; }
ULONG Mkdcecfdb(char, const char *, const char *) { return 1; }
int Mkdcelitecon(char, const char *, const char *) { return 6; }
int Mknbadap(char, ULONG) { return 1; }
void completed(char) {}
