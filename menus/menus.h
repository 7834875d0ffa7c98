// The main, install and configuration menus and their prompts.
#pragma once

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
