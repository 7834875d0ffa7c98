// The variable plan: backs up CONFIG.SYS of the boot drive and puts the
// product's directories and variables into it, one editor call each.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configsys/configsys.h"
#include "install/deltree.h"
#include "platform/chars.h"
#include "platform/console.h"
#include "platform/events.h"
#include "settings/settings.h"

// Where an entry's value comes from.
enum { VALUE_TEMPLATE, VALUE_LANG, VALUE_RSPS };
// When an entry is applied.
enum { WHEN_ALWAYS, WHEN_RSPS, WHEN_TOOLS };

struct PLANENTRY {
    const char *pszVar;
    int iValue;
    const char *pszTemplate;  // "%c" the target drive; only for VALUE_TEMPLATE
    const char *pszPrereq;
    BOOL fInsert;
    BOOL fVarOnly;
    int iWhen;
};

static const char achVurt[] = "\\VURT";

static const PLANENTRY aPlan[] = {
    {"LIBPATH", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\LIB", achVurt, TRUE, TRUE, WHEN_ALWAYS},
    {"PATH", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\BIN", achVurt, TRUE, FALSE, WHEN_ALWAYS},
    {"DPATH", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\ETC", achVurt, TRUE, FALSE, WHEN_ALWAYS},
    {"DCELOCAL", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL", nullptr, FALSE, FALSE, WHEN_ALWAYS},
    {"NLSPATH", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\NLS\\MSG\\%%L\\%%N", nullptr, TRUE, FALSE,
     WHEN_ALWAYS},
    {"LANG", VALUE_LANG, nullptr, nullptr, FALSE, FALSE, WHEN_ALWAYS},
    {"IEEE", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\ETC\\IEEE_802_ADDR", nullptr, FALSE, FALSE,
     WHEN_ALWAYS},
    {"RPC_SUPPORTED_PROTSEQS", VALUE_RSPS, nullptr, nullptr, FALSE, FALSE, WHEN_RSPS},
    {"INCLUDE", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\INCLUDE", achVurt, TRUE, FALSE, WHEN_TOOLS},
    {"INCLUDE", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\INCLUDE\\DCE", achVurt, TRUE, FALSE,
     WHEN_TOOLS},
    {"LIB", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\LIB", achVurt, TRUE, FALSE, WHEN_TOOLS},
    {"NIDLDIR", VALUE_TEMPLATE, "%c:\\OPT\\DCELOCAL\\INCLUDE", nullptr, FALSE, FALSE, WHEN_TOOLS},
};

/*
** Tells the record of one plan entry: set, or the failure that ends the
** plan (the editor prints none of its own).
*/
static void ReportEntry(const char *pszConfigSys, const char *pszVar, const char *pszValue,
                        ULONG ulRC) {
    if (!VyrHasListeners())
        return;
    std::string strEntry = std::string(pszVar) + "=" + pszValue;
    if (ulRC == 0)
        VyrReportText(EV_CONFIGSYS_SET, pszConfigSys, strEntry.c_str());
    else
        VyrReportFailure(pszConfigSys, ("Could not set " + strEntry).c_str(), 0);
}

/*
** Copies CONFIG.SYS of the boot drive chBoot to \opt\dcelocal\etc\config.bak
** on the target drive chDrive (with the force-writable retry, for an older
** read-only backup), then applies the variable plan to it, entry by entry,
** while every edit succeeds. Every value names the target drive. Returns 0,
** the host error of the backup copy (after printing its message; nothing is
** edited then), or 1 from the first editor call that fails, whose earlier
** edits stay in the file.
*/
ULONG ModConfigSys(char chDrive, char chBoot) {
    char achConfigSys[20];
    char achConfigBak[50];
    char achString[256];
    char achProtseqs[sizeof achRSPS];
    snprintf(achConfigSys, sizeof achConfigSys, "%c:\\config.sys", chBoot);
    snprintf(achConfigBak, sizeof achConfigBak, "%c:\\opt\\dcelocal\\etc\\config.bak", chDrive);

    ULONG ulRC = ForceWritableRetry(RETRY_COPY, achConfigBak, achConfigSys);
    if (ulRC != 0) {
        ConError("\n***** Error - Could not make a backup copy of config.sys\n");
        VyrReportFailure(achConfigBak, "Could not make a backup copy of config.sys", ulRC);
        return ulRC;
    }

    VyrCopyOneLine(achProtseqs, sizeof achProtseqs, achRSPS);
    BOOL fToolsCode = fHPFS || fFAT;
    for (const PLANENTRY &e : aPlan) {
        if (ulRC != 0)
            break;
        if ((e.iWhen == WHEN_RSPS && achProtseqs[0] == 0) || (e.iWhen == WHEN_TOOLS && !fToolsCode))
            continue;
        const char *pszValue = achString;
        if (e.iValue == VALUE_TEMPLATE) {
// The templates are this table's own literals, each with one %c.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            snprintf(achString, sizeof achString, e.pszTemplate, chDrive);
#pragma GCC diagnostic pop
        } else if (e.iValue == VALUE_LANG) {
            const char *pchVariable = getenv("LANG");
            VyrCopyOneLine(achString, sizeof achString, pchVariable ? pchVariable : "EN_US.ASC");
        } else {
            pszValue = achProtseqs;
        }
        ulRC = ModConfigSysPathVar(e.pszVar, pszValue, e.pszPrereq, achConfigSys, e.fInsert,
                                   e.fVarOnly);
        ReportEntry(achConfigSys, e.pszVar, pszValue, ulRC);
    }
    return ulRC;
}
