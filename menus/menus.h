// The main, install and configuration menus and their prompts.
#pragma once

#include "platform/os.h"

// Runs one menu until Esc: prints the screen, reads a key and hands it to
// pfnKey. pfnKey returns FALSE for a key it leaves alone (the screen is then
// not printed again) and may turn the key into KEY_ESC to leave the menu.
void RunMenu(void (*pfnShow)(void), BOOL (*pfnKey)(int *pchKey));
void MainMenu(void);
void InstallMenu(void);
void ConfigMenu(void);
// The daemon starters return the start command's status, 0 when started.
int StartRPCD(void);
int StartCDSLITED(void);
void DelOpt(void);
// Removes the \opt tree of chTarget without a question: 0 when it is gone.
int DelOptTree(void);

// The Enter checks of the install and configuration menus: each prints the
// message of the first gap it finds and returns 1, or returns 0.
int InstallCheck(void);
int ConfigCheck(void);

// The couplings of the toggles: the tools flag follows both kinds of tools
// code, and a namespace turns the local cdslited on.
void ToggleTools(BOOL *pfKind, char *pachKind, BOOL fOther);
void ToggleInitNS(void);

// The source prompt's test: 0 when the directory holds the base package.
int TestSource(const char *pszSource);
void GetSource(void);
void GetTarget(void);
void GetCellname(void);
void GetHostname(void);
void GetIP(void);
void GetNB(void);
void GetCache(void);
void GetAdaptor(void);
