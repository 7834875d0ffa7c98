// The main menu, the daemon starters and the removal of the \opt tree.
#include <cstdio>

#include "install/deltree.h"
#include "menus/menus.h"
#include "platform/cmd.h"
#include "platform/events.h"
#include "platform/console.h"
#include "platform/lock.h"
#include "settings/settings.h"

/*
** Prints the main menu's screen.
*/
static void ShowMainMenu(void) {
    printf("\n\n\nKelvane Install/Config Options:\n\n");
    printf("1) Install\n");
    printf("2) Configure\n");
    printf("3) Start RPCD\n");
    printf("4) Start CDSLITED\n");
    printf("5) Remove entire \\OPT tree\n\n");
    printf("<ESC> to exit\n");
    fflush(stdout);
}

/*
** The loop every menu runs, until Esc. A key the handler leaves alone
** prints nothing and the next key is read without the screen.
*/
void RunMenu(void (*pfnShow)(void), BOOL (*pfnKey)(int *pchKey)) {
    BOOL fAction = TRUE;
    int chKey;
    do {
        if (fAction)
            pfnShow();
        chKey = _getch();
        fAction = pfnKey(&chKey);
    } while (chKey != KEY_ESC);
}

/*
** Acts on one key of the main menu. Returns FALSE for a key it does not
** handle.
*/
static BOOL MainMenuKey(int *pchKey) {
    switch (*pchKey) {
        case '1':
            InstallMenu();
            break;
        case '2':
            ConfigMenu();
            break;
        case '3':
            StartRPCD();
            break;
        case '4':
            StartCDSLITED();
            break;
        case '5':
            DelOpt();
            break;
        default:
            return FALSE;
    }
    return TRUE;
}

/*
** The main menu loop, until Esc.
*/
void MainMenu(void) {
    RunMenu(ShowMainMenu, MainMenuKey);
}

/*
** Starts a daemon through the command processor without waiting for it,
** and says so when it cannot be started. Returns the command's status.
*/
static int StartDaemon(const char *pszName, const char *pszAction, const char *pszCommand) {
    printf("\nStarting %s...\n", pszName);
    fflush(stdout);
    VyrReportText(EV_ACTION, nullptr, pszAction);
    int iStatus = VyrSystem(pszCommand);
    if (iStatus != 0)
        printf("\n***** Could not start %s.\n", pszName);
    fflush(stdout);
    VyrReportResult(iStatus != 0 ? 1 : 0);
    return iStatus;
}

/*
** Starts the RPC daemon.
*/
int StartRPCD(void) {
    return StartDaemon("RPCD", "start-rpcd", "start rpcd");
}

/*
** Starts the cdslited daemon.
*/
int StartCDSLITED(void) {
    return StartDaemon("CDSLITED", "start-cdslited", "start cdslited");
}

/*
** Removes the \opt tree of the target drive, listing what goes. Returns 0
** when the tree is gone (or was never there), 1 when some of it is left
** or the machine lock could not be had.
*/
int DelOptTree(void) {
    char achPath[256] = "c:\\opt";
    FILESTATUS3 fs;

    achPath[0] = chTarget;
    if (VyrLockMachine() != NO_ERROR)
        return 1;
    VyrReportText(EV_ACTION, nullptr, "remove");
    DelTree(achPath, TRUE);
    int iStatus = DosQueryPathInfo(achPath, FIL_STANDARD, &fs, sizeof fs) == 0 ? 1 : 0;
    VyrReportResult(iStatus);
    VyrUnlockMachine();
    fflush(stdout);
    return iStatus;
}

/*
** Asks for a drive and, once confirmed with "y", removes its \opt tree.
** The drive chosen stays the target drive, confirmed or not.
*/
void DelOpt(void) {
    BOOL fDone = FALSE;

    GetTarget();
    if (!fAbort) {
        printf("About to delete %c:\\opt tree!\n", chTarget);
        printf("\nARE YOU SURE? (y/n)\n");
        fflush(stdout);
        while (!fDone) {
            int chKey = _getch();
            if (chKey == 'y' || chKey == 'Y') {
                DelOptTree();
                fDone = TRUE;
            } else if (chKey == 'n' || chKey == 'N' || chKey == KEY_ESC) {
                fDone = TRUE;
            }
        }
    }
    fAbort = FALSE;
}
