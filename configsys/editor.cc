// STUB: replaced by the CONFIG.SYS editor.
#include "configsys/configsys.h"
ULONG getline(const char *, char *line) {
    line[0] = 0;
    return 0;
}
ULONG ModConfigSysPathVar(const char *, const char *, const char *, const char *, BOOL, BOOL) {
    return 1;
}
