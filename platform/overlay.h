// The machine behind a private overlay, for a dry run: the real services
// run on it and change only a copy in memory, which dies with the process.
// The process enters a mount namespace of its own (and a user namespace of
// its own when it is not root); the machine directory, every drive
// directory that lies outside it (a link to another volume) and every
// volume mounted below them get an overlayfs whose upper layer is a tmpfs,
// and every other mount turns read-only for this process alone. So nothing
// of the machine or the host can change, its times and attributes
// included, whatever a service does; reads see the session's own changes.
// Where the view could differ from the machine: another program's locks
// are on the machine's files (VyrOpenLower finds them), a read-only volume
// gets a read-only overlay, and a full disk cannot be foreseen.
#pragma once

#include "platform/os.h"

// Puts the machine behind the overlay for the rest of the process. Call it
// after VyrMachineInit and before any service opens a file of the machine
// (the machine lock, taken before, stays the real one). Returns 0, or an
// errno with the step that failed in *ppszStep: where the host refuses
// namespaces or overlays, nothing has changed and the caller must stop.
int VyrOverlayMachine(const char **ppszStep);

// TRUE once the machine is behind the overlay: START then only reports the
// program it would run.
BOOL VyrIsOverlaid(void);

// The entry pszName of the held directory fdDir as the machine itself has
// it below the overlay, opened to read (never through a link), or -1 when
// it has none or nothing is overlaid. Locks of other programs are taken
// there, where the overlay does not show them.
int VyrOpenLower(int fdDir, const char *pszName);
