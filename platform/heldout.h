// Standard output held back: what a dry run's actions print goes to memory,
// to be shown only where it tells why an action failed.
#pragma once

#include <string>

#include "platform/os.h"

// From now on, standard output (the stream and its descriptor) goes to
// memory. Returns 0, or an errno when it cannot (output then goes on as
// before).
int VyrHoldOutput(void);

// Ends what VyrHoldOutput began: standard output is the real one again,
// and the bytes held go to *pstrHeld (when not null). Nothing when nothing
// is held.
void VyrEndHoldOutput(std::string *pstrHeld);
