// STUB: replaced by the menus.
#include "menus/menus.h"

#include <cstdio>

#include "platform/console.h"

// Prints the main menu once and then waits for Esc; the menus, starters and prompts below it are
// empty.
void MainMenu(void) {
    printf("\n\n\nKelvane Install/Config Options:\n\n");
    printf("1) Install\n2) Configure\n3) Start RPCD\n4) Start CDSLITED\n");
    printf("5) Remove entire \\OPT tree\n\n<ESC> to exit\n");
    fflush(stdout);
    // Keys 1 to 5 are dropped too; end of input must arrive as KEY_ESC, or this never ends.
    while (_getch() != KEY_ESC) {
    }
}
void InstallMenu(void) {}
void ConfigMenu(void) {}
void StartRPCD(void) {}
void StartCDSLITED(void) {}
void DelOpt(void) {}
void GetSource(void) {}
void GetTarget(void) {}
void GetCellname(void) {}
void GetHostname(void) {}
void GetIP(void) {}
void GetNB(void) {}
void GetCache(void) {}
void GetAdaptor(void) {}
