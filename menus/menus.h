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
void StartRPCD(void);
void StartCDSLITED(void);
void DelOpt(void);
void GetSource(void);
void GetTarget(void);
void GetCellname(void);
void GetHostname(void);
void GetIP(void);
void GetNB(void);
void GetCache(void);
void GetAdaptor(void);
