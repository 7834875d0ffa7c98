// STUB: replaced by the machine and path layer.
#include "platform/machine.h"
int VyrMachineInit(void) { return 0; }
void VyrMachineReset(void) {}
const char *VyrMachineDir(void) { return "."; }
char VyrBootDrive(void) { return 0; }
BOOL VyrDriveExists(char) { return FALSE; }
BOOL VyrDriveIsFat(char) { return FALSE; }
const char *VyrLan0(void) { return nullptr; }
int VyrAdapter(unsigned char *) { return 2; }
APIRET VyrHostPath(const char *, char *, size_t, BOOL) { return ERROR_INVALID_DRIVE; }
int VyrProgramPath(const char *, char *, size_t) { return 1; }
