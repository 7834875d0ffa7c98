// The configuration menu.
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "settings/settings.h"

/*
** Prints the configuration menu's screen; every line, also those of
** protocols that are not in use.
*/
static void ShowConfigMenu(void) {
    printf("\n\n\nKelvane Base Config Options:\n\n");
    printf("1) Cellname..................: %s\n", achCellname);
    printf("2) Local Hostname............: %s\n", achHostname);
    printf("3) Cdslited IP Address.......: %s\n", achIP);
    printf("4) Cdslited NetBIOS Name.....: %s\n", achNB);
    printf("5) Target Drive..............: %c:\n", chTarget);
    printf("6) Cache Size (bytes)........: %lu\n", (unsigned long)ulCache);
    printf("7) NetBIOS Adaptor Number....: %lu\n", (unsigned long)ulAdaptor);
    printf("8) Run CDSLITED Locally......: %s\n", achCdslited);
    printf("9) Create Initial Namespace..: %s\n\n", achInitNS);
    printf("Type the number of the option that you would like to change.\n\n");
    printf("<Enter> to configure.\n");
    printf("<Esc> to return to Main menu.\n");
    fflush(stdout);
}

/*
** The checks of Enter: names the first gap in the configuration. Returns
** 0 when the configuration may run, 1 after the message of a gap.
*/
int ConfigCheck(void) {
    if (strcmp(achCellname, NONE_TEXT) == 0) {
        printf("\n\n***** Please specify a cellname.\n");
        return 1;
    }
    if (strcmp(achHostname, NONE_TEXT) == 0) {
        printf("\n\n***** Please specify a name for the local machine\n");
        return 1;
    }
    if (strcmp(achIP, NONE_TEXT) == 0 && (fCN || fDG)) {
        printf("\n\n***** Please specify the ip address of the machine running cdslited.exe.\n");
        return 1;
    }
    if (strcmp(achNB, NONE_TEXT) == 0 && (fNBCN || fNBDG)) {
        printf("\n\n***** Please specify the NetBIOS name of the machine running cdslited.exe.\n");
        return 1;
    }
    return 0;
}

/*
** Toggles the initial namespace. A namespace is of use only to a local
** cdslited, so turning it on turns that on too; turning it off leaves it.
*/
void ToggleInitNS(void) {
    SetFlag(&fInitNS, achInitNS, !fInitNS);
    if (fInitNS)
        SetFlag(&fCdslited, achCdslited, TRUE);
}

/*
** Acts on one key of the configuration menu. Returns FALSE for a key it
** leaves alone; a finished configuration turns the key into Esc.
*/
static BOOL ConfigMenuKey(int *pchKey) {
    switch (*pchKey) {
        case '1':
            GetCellname();
            break;
        case '2':
            GetHostname();
            break;
        case '3':
            if (!(fCN || fDG))
                return FALSE;
            GetIP();
            break;
        case '4':
            if (!(fNBCN || fNBDG))
                return FALSE;
            GetNB();
            break;
        case '5':
            GetTarget();
            break;
        case '6':
            GetCache();
            break;
        case '7':
            GetAdaptor();
            break;
        case '8':
            SetFlag(&fCdslited, achCdslited, !fCdslited);
            break;
        case '9':
            ToggleInitNS();
            break;
        case KEY_ENTER:
            if (ConfigCheck() == 0) {
                Config();
                *pchKey = KEY_ESC;
            }
            break;
        default:
            return FALSE;
    }
    return TRUE;
}

/*
** The configuration menu loop, until Esc or a finished configuration.
*/
void ConfigMenu(void) {
    RunMenu(ShowConfigMenu, ConfigMenuKey);
}
