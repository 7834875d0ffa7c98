// The variable plan: backs up CONFIG.SYS of the boot drive and puts the
// product's directories and variables into it, all in one pass.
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
** read-only backup), then applies the variable plan to it, its entries in
** their order, in one pass over the file. Every value names the target
** drive. Returns 0, the host error of the backup copy (after printing its
** message; nothing is edited then), or 1 when the edit fails: CONFIG.SYS
** is then as it was, with none of the plan's entries, so that it never
** stays half-planned.
*/
ULONG ModConfigSys(char chDrive, char chBoot) {
    enum { C_PLAN = sizeof aPlan / sizeof aPlan[0] };
    char achConfigSys[20];
    char achConfigBak[50];
    char aachValue[C_PLAN][256];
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
    CONFIGEDIT aEdits[C_PLAN];
    size_t cEdits = 0;
    for (const PLANENTRY &e : aPlan) {
        if ((e.iWhen == WHEN_RSPS && achProtseqs[0] == 0) || (e.iWhen == WHEN_TOOLS && !fToolsCode))
            continue;
        char *achString = aachValue[cEdits];
        const char *pszValue = achString;
        if (e.iValue == VALUE_TEMPLATE) {
// The templates are this table's own literals, each with one %c.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            snprintf(achString, sizeof aachValue[0], e.pszTemplate, chDrive);
#pragma GCC diagnostic pop
        } else if (e.iValue == VALUE_LANG) {
            const char *pchVariable = getenv("LANG");
            VyrCopyOneLine(achString, sizeof aachValue[0], pchVariable ? pchVariable : "EN_US.ASC");
        } else {
            pszValue = achProtseqs;
        }
        aEdits[cEdits++] = {e.pszVar, pszValue, e.pszPrereq, e.fInsert, e.fVarOnly};
    }
    ulRC = ModConfigSysVars(achConfigSys, aEdits, cEdits);
    // Every entry is set, or none: a failure names the first.
    for (size_t i = 0; i < cEdits && (ulRC == 0 || i == 0); i++)
        ReportEntry(achConfigSys, aEdits[i].pchVar, aEdits[i].pchValue, ulRC);
    return ulRC;
}
