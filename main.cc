// The installer's entry point.
#include <cstdio>

#include "menus/menus.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "settings/settings.h"

int main(int argc, char **argv, char **envp) {
    (void)argc;
    (void)envp;
    if (VyrMachineInit() != 0) return 2;
    ConInit();
    gargv = argv;
    initialize();
    MainMenu();
    return 0;
}
