// The install menu.
#include <cstdio>
#include <cstring>

#include "install/install.h"
#include "menus/menus.h"
#include "platform/console.h"
#include "platform/os.h"
#include "platform/textfile.h"
#include "settings/settings.h"

/*
** Prints the install menu's screen.
*/
static void ShowInstallMenu(void) {
    printf("\n\n\nKelvane Install Options:\n\n");
    printf("1) Source Path................: %s\n", achSource);
    printf("2) Destination Drive..........: %c:\n", chTarget);
    printf("3) Install Runtime Code.......: %s\n", achRuntime);
    printf("4) Install FAT Tools Code.....: %s\n", achFAT);
    printf("5) Install HPFS Tools Code....: %s\n", achHPFS);
    printf("6) Install FAT Example Code...: %s\n", achFATExamples);
    printf("7) Install HPFS Example Code..: %s\n\n", achHPFSExamples);
    printf("Type the number of the option that you would like to change.\n\n");
    printf("<Enter> to install.\n");
    printf("<Esc> to return to Main menu.\n");
    fflush(stdout);
}

/*
** The HPFS probe: a file of nine characters without an extension can be
** created in the root of an HPFS drive but not of a FAT one. Returns TRUE
** when the target drive took it; the file is removed again.
*/
static BOOL ProbeHPFS(void) {
    char achProbe[256];
    snprintf(achProbe, sizeof achProbe, "%c:\\dce_hpfs$", chTarget);
    FILE *pFile = VyrFopen(achProbe, "w");
    if (pFile == NULL)
        return FALSE;
    fclose(pFile);
    DosDelete(achProbe);
    return TRUE;
}

/*
** The checks of Enter: names the first gap in the install choices.
** Returns 0 when the install may run, 1 after the message of a gap.
*/
int InstallCheck(void) {
    if (strcmp(achSource, NONE_TEXT) == 0) {
        printf("\n\n***** Please specify a source path.\n");
        return 1;
    }
    if (!fRuntime && !fTools && !fHPFSExamples && !fFATExamples) {
        printf("\n\n***** Please specify something to install.\n");
        return 1;
    }
    if ((fHPFS || fHPFSExamples) && !ProbeHPFS()) {
        printf("\n\n***** Cannot install HPFS files on drive %c:.\n", chTarget);
        printf("\n***** Please choose a different drive, or do not specify HPFS files.\n");
        return 1;
    }
    return 0;
}

/*
** Toggles one kind of tools code and its mirror. The tools are wanted
** while either kind is, so turning one off leaves them to the other.
*/
void ToggleTools(BOOL *pfKind, char *pachKind, BOOL fOther) {
    if (*pfKind) {
        SetFlag(pfKind, pachKind, FALSE);
        if (!fOther)
            fTools = FALSE;
    } else {
        SetFlag(pfKind, pachKind, TRUE);
        fTools = TRUE;
    }
}

/*
** Acts on one key of the install menu. Returns FALSE for a key it does
** not handle; a finished install turns the key into Esc.
*/
static BOOL InstallMenuKey(int *pchKey) {
    switch (*pchKey) {
        case '1':
            GetSource();
            break;
        case '2':
            GetTarget();
            break;
        case '3':
            SetFlag(&fRuntime, achRuntime, !fRuntime);
            break;
        case '4':
            ToggleTools(&fFAT, achFAT, fHPFS);
            break;
        case '5':
            ToggleTools(&fHPFS, achHPFS, fFAT);
            break;
        case '6':
            SetFlag(&fFATExamples, achFATExamples, !fFATExamples);
            break;
        case '7':
            SetFlag(&fHPFSExamples, achHPFSExamples, !fHPFSExamples);
            break;
        case KEY_ENTER:
            if (InstallCheck() == 0) {
                Install();
                *pchKey = KEY_ESC;
            }
            break;
        default:
            return FALSE;
    }
    return TRUE;
}

/*
** The install menu loop, until Esc or a finished install.
*/
void InstallMenu(void) {
    RunMenu(ShowInstallMenu, InstallMenuKey);
}
