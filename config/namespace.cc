// The initial cdslited namespace: the backup of the old namespace file and
// the writing of a fresh one for the configured cell and host.
#include <cstdio>

#include "config/config.h"
#include "install/deltree.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/tempfile.h"
#include "settings/settings.h"

#define NS_DIR "%c:\\opt\\dcelocal\\var\\dir\\cds\\%s"

// Attribute values, as the daemon reads them: hex text, two digits a byte.
#define VAL_TIMESTAMP "050200000000000000000000000000000000"
#define VAL_DIRVERSION "070200000300"
#define VAL_CLASSVERSION "070200000100"
#define VAL_OID1 "090300000100"
#define VAL_CLASS "09020000080a5250435f456e74727900"
#define VAL_OID4                                                                   \
    "09030000000000000000000000000000000000000000000000010019002f2e2e2e2f76797264" \
    "636531322f6c616e2d70726f66696c65"

// Whose name a record carries.
enum { NAME_ROOT, NAME_CELL, NAME_HOST };

struct NSRECORD {
    int iName;              // NAME_ROOT "/...", NAME_CELL "/.../cell" + suffix,
                            // NAME_HOST "/.../cell/hosts/host"
    const char *pszSuffix;  // after the cell name, for NAME_CELL
    const char *pszAttr;    // null: the line is the full name alone
    const char *pszValue;
};

static const NSRECORD aRecords[] = {
    {NAME_ROOT, "", "CDS_DirectoryVersion", VAL_DIRVERSION},
    {NAME_CELL, "", "CDS_DirectoryVersion", VAL_DIRVERSION},
    {NAME_CELL, "/cell-profile", "1.3.22.1.1.1", VAL_OID1},
    {NAME_CELL, "/cell-profile", "1.3.22.1.1.4", VAL_OID4},
    {NAME_CELL, "/cell-profile", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_CELL, "/cell-profile", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_CELL, "/cell-profile", "CDS_Class", VAL_CLASS},
    {NAME_CELL, "/cell-profile", "CDS_ClassVersion", VAL_CLASSVERSION},
    {NAME_CELL, "/hosts", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_CELL, "/hosts", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_CELL, "/hosts", "CDS_DirectoryVersion", VAL_DIRVERSION},
    {NAME_HOST, "", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_HOST, "", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_HOST, "", "CDS_DirectoryVersion", VAL_DIRVERSION},
    {NAME_CELL, "/lan-profile", nullptr, nullptr},
    {NAME_CELL, "/lan-profile", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_CELL, "/lan-profile", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_CELL, "/subsys", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_CELL, "/subsys", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_CELL, "/subsys", "CDS_DirectoryVersion", VAL_DIRVERSION},
    {NAME_CELL, "/subsys/dce", "CDS_CTS", VAL_TIMESTAMP},
    {NAME_CELL, "/subsys/dce", "CDS_UTS", VAL_TIMESTAMP},
    {NAME_CELL, "/subsys/dce", "CDS_DirectoryVersion", VAL_DIRVERSION},
};
static_assert(sizeof aRecords / sizeof aRecords[0] == 23, "the namespace has 23 records");

/*
** Saves the namespace file pszName as pszBackup, both relative to the
** namespace directory of chDrive, before Mkcdslite replaces it (by a
** rename, so that the namespace file is never missing). With no namespace
** file yet there is nothing to save: 0, silently. A file that exists but
** cannot be copied is the only copy of a namespace, so it is reported and
** the copy's error code returned for the run to stop on.
*/
int Rencdslite(const char *pszName, const char *pszBackup, char chDrive) {
    char Path[256];
    char RenPath[256];
    FILESTATUS3 fs;
    APIRET ulRC;

    snprintf(Path, sizeof Path, NS_DIR, chDrive, pszName);
    snprintf(RenPath, sizeof RenPath, NS_DIR, chDrive, pszBackup);
    ulRC = ForceWritableRetry(RETRY_COPY, RenPath, Path);
    if (ulRC != 0 && DosQueryPathInfo(Path, FIL_STANDARD, &fs, sizeof fs) == 0) {
        ConError("\n***** Error - Could not make a backup copy of the cdslite file.\n");
        VyrReportFailure(RenPath, "Could not make a backup copy of the cdslite file.", ulRC);
        return (int)ulRC;
    }
    return 0;
}

// The names that the namespace carries.
struct NSNAMES {
    const char *pszCellname;
    const char *pszHostname;
};

static int PutNamespace(FILE *pFile, const void *pv) {
    const NSNAMES *p = (const NSNAMES *)pv;
    for (const NSRECORD &r : aRecords) {
        int iRC;
        if (r.pszAttr == nullptr)
            iRC = fprintf(pFile, "/.../%s%s\n", p->pszCellname, r.pszSuffix);
        else if (r.iName == NAME_ROOT)
            iRC = fprintf(pFile, "/...\t%s\t%s\n", r.pszAttr, r.pszValue);
        else if (r.iName == NAME_HOST)
            iRC = fprintf(pFile, "/.../%s/hosts/%s\t%s\t%s\n", p->pszCellname, p->pszHostname,
                          r.pszAttr, r.pszValue);
        else
            iRC = fprintf(pFile, "/.../%s%s\t%s\t%s\n", p->pszCellname, r.pszSuffix, r.pszAttr,
                          r.pszValue);
        if (iRC < 0)
            return BODY_FAILED;
    }
    return BODY_WRITTEN;
}

/*
** Writes the initial namespace of cell pszCellname with the one host
** pszHostname into pszName under the namespace directory of chDrive.
** Returns 0, or 6 when the file cannot be created, written or closed.
*/
int Mkcdslite(const char *pszName, char chDrive, const char *pszCellname, const char *pszHostname) {
    static const VyrWriter writer = {"\n***** Error - Could not open cdslite file.\n",
                                     "\n***** Error - Could write to cdslite file.\n", 6};
    char Path[256];
    NSNAMES names = {pszCellname, pszHostname};

    snprintf(Path, sizeof Path, NS_DIR, chDrive, pszName);
    return VyrWriteFile(Path, &writer, PutNamespace, &names);
}
