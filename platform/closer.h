// Closes that may wait, done beside the run: the last close of a replaced
// file frees its blocks, and a drive mounted with discard waits there for
// the device, once per file.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

// Closes fd on a thread of its own, or now where none can be had: soon, or
// in VyrClosesDone at the latest. Only for a descriptor whose close result
// nobody needs.
void VyrCloseLater(int fd);

// Returns once every descriptor handed to VyrCloseLater is closed, with no
// thread left behind.
void VyrClosesDone(void);
