// UNPACK of the host's command processor: expands a package, a tar (plain
// or under one filter run in-process), a zip or a 7z; anything else, one
// without a member, or one whose headers ask a decoder for over 32 MiB (a
// dictionary, window or model: xz -9, zstd --long, 7z -mx=9) or hold over
// 4 MiB of member headers is "not a package", so that the installer stays
// below 64 MB; a later block or frame over the bound fails the member it
// falls in. Member names are
// UTF-8 drive paths ("opt/dcelocal/bin/rpcd", a leading "./" allowed):
// onto a drive each file goes to its own path; into a directory each goes
// into that directory by its last name component, as the package's files
// carry their own paths only for the drive form. An entry with an absolute
// name, a ".." component, a link or a device is refused and reported, and
// one that libarchive warns of is not installed: a file it would replace
// stays as it was.
// Prints the Vyr path of each file written on standard output and
// "UNPACK: <package>: [<member>: ]<reason>" on standard error.
#pragma once

#include "platform/cmdline.h"

// UNPACK package X: | UNPACK package X:\dir\ . Non-zero when anything
// failed.
int CmdUnpack(const CmdStage *pStage);

// Expands the package pszPackage (a Vyr path) onto pszTarget: a drive
// ("X:", "X:\") or a directory on one ("X:\dir\", made when missing). Returns 0, or 1 when an entry
// was refused or not written, or the package could not be read to its end.
int VyrUnpack(const char *pszPackage, const char *pszTarget);
