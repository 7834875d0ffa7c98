// STUB: replaced by the reader of dce_cf.db.
#include "config/config.h"
void getcell(char, char *) {}
