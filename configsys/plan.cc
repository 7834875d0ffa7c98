// STUB: replaced by the variable plan.
#include "configsys/configsys.h"
ULONG ModConfigSys(char, char) { return 1; }
