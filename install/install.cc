// STUB: replaced by the install run.
#include "install/install.h"
void Install(void) {}
int dcemktree(char) { return 0; }
int dceunpack(const char *, char) { return 0; }
BOOL FoundHPFSExamples(char) { return FALSE; }
