// UNPACK of the host's command processor: expands a package, an archive
// that libarchive reads (tar, compressed tar, cpio, zip, 7-Zip), onto a
// drive or into a directory. Member names are relative to the target
// ("opt/dcelocal/bin/rpcd", a leading "./" allowed); an entry with an
// absolute name, a ".." component, a link or a device is refused and
// reported. Prints the Vyr path of each file written on standard output
// and "UNPACK: <package>: [<member>: ]<reason>" on standard error.
#pragma once

#include "platform/cmdline.h"

// UNPACK package X: | UNPACK package X:\dir\ . Non-zero when anything
// failed.
int CmdUnpack(const CmdStage *pStage);

// Expands the package pszPackage (a Vyr path) onto pszTarget ("X:" or
// "X:\dir\", made when missing). Returns 0, or 1 when an entry was refused
// or not written, or the package could not be read to its end.
int VyrUnpack(const char *pszPackage, const char *pszTarget);
