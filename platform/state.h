// The installer's state directory: kelvane-install.d in the machine
// directory, beside machine.conf, outside every drive, so that no Vyr
// program sees it. A run keeps there what must outlive it: the temporary
// names it is about to create (tempfile.cc) and its other records.
#pragma once

#include "platform/os.h"

// Its name in the machine directory.
#define VYR_STATE_DIR "kelvane-install.d"

// The held handle (O_RDONLY | O_DIRECTORY) of the state directory, made
// with mode 0700 when there is none (with fCreate; else -1 with ENOENT). Its name is never followed
// as a link: a link or a file in its place gives -1 with ENOTDIR. Every call proves that the name
// still stands for the held directory, and opens it again when not, so a caller may act on the
// handle at once; it must not close it nor keep it past its own call. Returns -1 with errno on
// failure.
int VyrGetStateDir(BOOL fCreate = TRUE);

// Closes the held handle (VyrMachineReset calls it).
void VyrStateReset(void);
