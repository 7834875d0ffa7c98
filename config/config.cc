// The configuration run: the fixed sequence of writers that puts the DCE
// configuration of one host in one cell onto the target drive, and the
// writers of the cell file, the cdslited binding file and the NetBIOS
// adapter file.
#include "config/config.h"

#include <cstdio>

#include "configsys/configsys.h"
#include "discovery/discovery.h"
#include "install/deltree.h"
#include "platform/events.h"
#include "platform/lock.h"
#include "platform/tempfile.h"
#include "settings/settings.h"

/*
** Runs the configuration for drive chTarget. Each step runs only while
** every earlier one succeeded; the failing step has printed its own
** message, which is then the last thing printed. A namespace file that
** could not be backed up stops the run before it is replaced. The run
** holds the machine lock: another installer changes nothing meanwhile.
** Returns 0, or the failing step's status.
*/
ULONG Config(void) {
    ULONG ulRC;

    ulRC = VyrLockMachine();
    if (ulRC != NO_ERROR)
        return ulRC;
    VyrReportText(EV_ACTION, nullptr, "configure");
    printf("\nConfiguring Kelvane.\n");
    ulRC = DelOldFiles(chTarget);
    if (ulRC == 0)
        ulRC = Mkdcecfdb(chTarget, achCellname, achHostname);
    if (ulRC == 0)
        ulRC = Mkdcelitecon(chTarget, achIP, achNB);
    if (ulRC == 0)
        ulRC = Mkuuidtkn(chTarget);
    if (ulRC == 0)
        ulRC = Mkdcestart(chTarget);
    if (ulRC == 0 && fInitNS) {
        ulRC = Rencdslite("lite\\cdslited.dat", "lite\\cdslited.bak", chTarget);
        if (ulRC == 0)
            ulRC = Mkcdslite("lite\\cdslited.dat", chTarget, achCellname, achHostname);
    }
    if (ulRC == 0)
        ulRC = Mknbadap(chTarget, ulAdaptor);
    if (ulRC == 0)
        ulRC = ModConfigSys(chTarget, chBootDrv);
    if (ulRC == 0)
        completed(chTarget);
    fflush(stdout);
    VyrReportResult((int)ulRC);
    VyrUnlockMachine();
    return ulRC;
}

/*
** Removes the endpoint map of an earlier run. A missing or stubborn file
** does not matter, so nothing is reported. Returns 0.
*/
int DelOldFiles(char chDrive) {
    char achPath[256];

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\var\\rpc\\rpcdep.dat", chDrive);
    ForceWritableRetry(RETRY_DELETE, achPath, nullptr);
    return 0;
}

// The names that the cell file carries.
struct CELLNAMES {
    const char *pszCellname;
    const char *pszHostname;
};

static int PutCellFile(FILE *pFile, const void *pv) {
    const CELLNAMES *p = (const CELLNAMES *)pv;
    if (fprintf(pFile, "cellname /.../%s\n", p->pszCellname) < 0 ||
        fprintf(pFile, "hostname hosts/%s\n", p->pszHostname) < 0)
        return BODY_FAILED;
    return BODY_WRITTEN;
}

/*
** Writes dce_cf.db: the cell's global name and the host's name within the
** cell. Returns 0, or 1 when the file cannot be created or written; a file
** cut short by a full disk must not pass for a configured cell.
*/
ULONG Mkdcecfdb(char ch, const char *pszCellname, const char *pszHostname) {
    static const VyrWriter writer = {"\n***** Error - Could not create \\opt\\dcelocal\\dce_cf.db.",
                                     "\n***** Error - Could not write \\opt\\dcelocal\\dce_cf.db.",
                                     1};
    char achPath[256];
    CELLNAMES names = {pszCellname, pszHostname};

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\dce_cf.db", ch);
    return (ULONG)VyrWriteFile(achPath, &writer, PutCellFile, &names);
}

// The addresses that the binding file carries.
struct BINDINGS {
    const char *pszIP;
    const char *pszNB;
};

static int PutBindingFile(FILE *pFile, const void *pv) {
    const BINDINGS *p = (const BINDINGS *)pv;
    // The lines after a failed one are not tried.
    if (fprintf(pFile, "cdscache.size: %lu\n", (unsigned long)ulCache) < 0 ||
        (fCN && fprintf(pFile, "cdslited.binding: ncacn_ip_tcp:%s[]\n", p->pszIP) < 0) ||
        (fDG && fprintf(pFile, "cdslited.binding: ncadg_ip_udp:%s[]\n", p->pszIP) < 0) ||
        (fNBCN && fprintf(pFile, "cdslited.binding: ncacn_nb_stream:%s[]\n", p->pszNB) < 0) ||
        (fNBDG && fprintf(pFile, "cdslited.binding: ncadg_nb_dgram:%s[]\n", p->pszNB) < 0) ||
        (fUNIX && fprintf(pFile, "cdslited.binding: ncacn_unix_stream:[]\n") < 0))
        return BODY_FAILED;
    return BODY_WRITTEN;
}

/*
** Writes dcelite.con: the CDS cache size, then one cdslited binding per
** protocol sequence in use. Every write and the close are checked: 6 on
** any failure, otherwise 0.
*/
int Mkdcelitecon(char chDrive, const char *pszIP, const char *pszNB) {
    static const VyrWriter writer = {"\n***** Error - Could not open dcelite.con file.\n",
                                     "\n***** Error - Could write to dcelite.con file.\n", 6};
    char achPath[256];
    BINDINGS bindings = {pszIP, pszNB};

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\etc\\dcelite.con", chDrive);
    return VyrWriteFile(achPath, &writer, PutBindingFile, &bindings);
}

static int PutAdapterFile(FILE *pFile, const void *pv) {
    return fprintf(pFile, "%lu", (unsigned long)*(const ULONG *)pv) < 0 ? BODY_FAILED
                                                                        : BODY_WRITTEN;
}

/*
** Writes nb_adap.dat: the NetBIOS adapter number alone, without a line
** end. Returns 0, or 1 when the file cannot be created or written.
*/
int Mknbadap(char ch, ULONG ulAdap) {
    static const VyrWriter writer = {
        "\n***** Error - Could not create \\opt\\dcelocal\\etc\\nb_adap.dat.\n",
        "\n***** Error - Could not write \\opt\\dcelocal\\etc\\nb_adap.dat.\n", 1};
    char achPath[256];

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\etc\\nb_adap.dat", ch);
    return VyrWriteFile(achPath, &writer, PutAdapterFile, &ulAdap);
}

/*
** Tells the user that the run is over, where the CONFIG.SYS backup went,
** and that the changes need a reboot.
*/
void completed(char chDrive) {
    printf("\nKelvane setup has been completed.\n");
    printf("\nModifications have been made to your config.sys file.\n");
    printf("A backup copy of config.sys was made prior to any changes.\n");
    printf("It was copied to %c:\\OPT\\DCELOCAL\\ETC\\CONFIG.BAK\n", chDrive);
    printf("\nYou must reboot your system before you start Kelvane.\n");
}
