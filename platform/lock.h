// One installer at a time changes a machine: the install run, the
// configuration run and the tree removal each hold an exclusive flock on
// the machine directory while they change it. The kernel lets the lock go
// with the last descriptor of the process that held it, so a lock never
// outlives a process, however it ended.
#pragma once

#include "platform/os.h"

// Takes the machine lock, waiting for it when another installer holds it
// (after printing that it waits). A nested call only counts. Returns 0, or
// a host error after printing the error: the caller must then change
// nothing.
APIRET VyrLockMachine(void);

// Gives back what VyrLockMachine took.
void VyrUnlockMachine(void);

// TRUE while this process holds the machine lock.
BOOL VyrMachineLocked(void);
