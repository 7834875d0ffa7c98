// Undo: the configuration runs since the last undo taken back, from the
// record the installer keeps outside every drive.
#pragma once

// Takes back, the last run first, what the recorded configuration runs did:
// CONFIG.SYS loses each run's own line changes and nothing else (the file
// before the first run, byte for byte, when nobody else changed it), and
// every other file they wrote, replaced or deleted is put back as it was
// before the first run where it is still as the last run left it. A file
// removed since (with its tree) stays removed. Nothing recorded: says so,
// changes nothing, 0. Returns 0 when everything was taken back (the record
// then starts afresh), or 1: an incomplete record (nothing changed), a
// CONFIG.SYS line that others changed too or that stands in two places
// (nothing changed, each line named), a file changed since (kept and
// named), or a write that failed.
int Unconfig(void);
