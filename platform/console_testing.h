// The console's services for tests and fuzz targets.
#pragma once

#include "platform/os.h"

// TRUE once the end of input has been met.
BOOL ConAtEof(void);

// Forgets buffered input, the end of input and whether descriptor 0 is a
// terminal: for tests and fuzzers that put another file there.
void ConReset(void);
