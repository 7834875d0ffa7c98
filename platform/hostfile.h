// Whole host files read into memory: files the run was given by name (an
// answers file, machine.conf), which are host paths, not Vyr paths.
#pragma once

#include <cstddef>

// Reads the host file pszPath, or standard input for "-", into a buffer of
// its own (free it), ended by a NUL that *pcb does not count. A directory,
// or more than cbMax bytes, is refused. Returns 0, or an errno value (EFBIG
// when too large) with nothing allocated.
int VyrReadHostFile(const char *pszPath, size_t cbMax, char **ppch, size_t *pcb);
