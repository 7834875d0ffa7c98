// Whether a walk holds the last handle of each file it deletes past its
// name (see DosDelete): where the freeing of a file's blocks waits for the
// device, the hold moves that wait off the walk; elsewhere it only costs
// an open. Decided for each device by timing the walk both ways, never by
// reading mount options, which do not tell what the device does.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <sys/types.h>

#include <cstdint>

#include "platform/nsclock.h"
#include "platform/os.h"

// TRUE when the next file on device dev that could be held is to be.
// *pfSample: the step is a sample, whose cost goes to VyrNoteHoldCost.
BOOL VyrHoldNext(dev_t dev, BOOL *pfSample);

// The walk's own cost, in ns, of a sample step on dev, held or not.
void VyrNoteHoldCost(dev_t dev, BOOL fHeld, int64_t llNs);
