// The start script dcestart.cmd: a REXX program that starts rpcd and, when
// this machine runs it, cdslited, and waits for each to come up.
#include <cstdio>

#include "config/config.h"
#include "platform/tempfile.h"
#include "settings/settings.h"

// The script; the null entry is the line that fCdslited chooses.
static const char *const apszScript[] = {
    "/* DCESTART.CMD */",
    "",
    "'@echo off'",
    "",
    "/* Components to start  */",
    "",
    "/* 0 = do not start     */",
    "/* 1 = start            */",
    "",
    nullptr,
    "",
    "/* Setup Environment */",
    "",
    "call rxfuncadd 'sysloadfuncs', 'rexxutil', 'sysloadfuncs'",
    "call sysloadfuncs",
    "env='VYRENVIRONMENT'",
    "",
    "/* Start RPC daemon */",
    "",
    "'start /N /FS /B /MIN \"RPC Daemon\" rpcd'",
    "",
    "pname=rpcd",
    "call wait_daemon",
    "if RESULT = 1 then exit 1",
    "",
    "",
    "if (CDSLITE_DAEMON) then do",
    "",
    "   /* Start CDSLITE Daemon */",
    "",
    "   'start /N /FS /B /MIN \"CDSLITE Daemon\" cdslited'",
    "",
    "   pname=cdslited",
    "   call wait_daemon",
    "   if RESULT = 1 then exit 1",
    "",
    "end",
    "",
    "say 'DCESTART completed successfully.'",
    "",
    "return 0",
    "",
    "",
    "wait_daemon:",
    "",
    "say 'Waiting for 'pname' to start...'",
    "",
    "line1 = 'DCEVYR_PROCESS_NONE'",
    "",
    "curwait = 0",
    "",
    "do while line1 \\= 'DCEVYR_PROCESS_INITED'",
    "",
    "   call syssleep 5",
    "   'RXQUEUE /CLEAR'",
    "   'dcevyrpq 'pname' 2>&1 | RXQUEUE /FIFO'",
    "   PULL dummy .",
    "   PULL line1 .",
    "   if (line1 = 'DCEVYR_PROCESS_INITED') then do",
    "      say ''pname' started.'",
    "      return 0",
    "   end",
    "   curwait=curwait+1",
    "   if (curwait >= 30) then do",
    "      say 'Timed out waiting for 'pname'.'",
    "      say 'DCESTART has failed.'",
    "      return 1",
    "   end",
    "",
    "end",
};
static_assert(sizeof apszScript / sizeof apszScript[0] == 70, "the script has 70 lines");

static int PutScript(FILE *pFile, const void *) {
    for (const char *pszLine : apszScript) {
        if (pszLine == nullptr)
            pszLine = fCdslited ? "CDSLITE_DAEMON=1" : "CDSLITE_DAEMON=0";
        if (fprintf(pFile, "%s\n", pszLine) < 0)
            return BODY_FAILED;
    }
    return BODY_WRITTEN;
}

/*
** Writes \opt\dcelocal\bin\dcestart.cmd on chDrive, with cdslited started
** or not as fCdslited says. Returns 0, or 1 when the file cannot be
** created or written; a script cut short by a full disk must not pass for
** a finished one.
*/
int Mkdcestart(char chDrive) {
    static const VyrWriter writer = {
        "\n***** Error - Could not create \\opt\\dcelocal\\bin\\dcestart.cmd.",
        "\n***** Error - Could not write \\opt\\dcelocal\\bin\\dcestart.cmd.", 1};
    char achPath[256];

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\bin\\dcestart.cmd", chDrive);
    return VyrWriteFile(achPath, &writer, PutScript, nullptr);
}
