// Whether an unattended session has nothing to do: by the record of the
// machine, each action it names last ran with the values it asks and
// succeeded, and nothing those runs left has changed since. --dry-run says
// so by its status, so that a front end can leave such a machine alone.
#pragma once

#include "platform/os.h"

// apszKey: the keys the session gives, by their names in the answers file;
// apszAction: its actions in order; the settings hold the session's values.
// Returns TRUE when there is an action and every one is already as asked;
// a start always has something to do.
BOOL AlreadyAsAsked(const char *const *apszKey, int cKey, const char *const *apszAction,
                    int cAction);
