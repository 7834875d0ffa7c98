// START of the host's command processor: runs a host program detached, in
// a session of its own with its standard streams on the null device, and
// does not wait for it.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include "platform/cmdline.h"

// START [/option]... ["title"] program [argument]...: the options and the
// title are taken and ignored. A program name without a "/" is looked up
// in the current directory, then in each directory of PATH, as the host
// does (no shell); a name with a drive letter ("C:\...") is a Vyr path.
// Non-zero, reported, when the program cannot be found or executed.
int CmdStart(const CmdStage *pStage);
