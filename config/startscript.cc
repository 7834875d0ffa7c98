// STUB: replaced by the start script writer.
#include "config/config.h"
int Mkdcestart(char) { return 1; }
