// The configuration run: the fixed sequence of writers that puts the DCE
// configuration of one host in one cell onto the target drive, and the
// writers of the cell file, the cdslited binding file and the NetBIOS
// adapter file.
#include "config/config.h"

#include <cstdarg>
#include <cstdio>

#include "configsys/configsys.h"
#include "discovery/discovery.h"
#include "install/deltree.h"
#include "platform/textfile.h"
#include "settings/settings.h"

/*
** Runs the configuration for drive chTarget. Each step runs only while
** every earlier one succeeded; the failing step has printed its own
** message, which is then the last thing printed. A namespace file that
** could not be backed up stops the run before it is replaced. Returns 0,
** or the failing step's status.
*/
ULONG Config(void) {
    ULONG ulRC;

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

/*
** Writes formatted text to pFile and sets *pfBad when the write fails;
** a flag once set stays set, so one check after the last write will do.
*/
static void PutText(FILE *pFile, int *pfBad, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
static void PutText(FILE *pFile, int *pfBad, const char *pszFormat, ...) {
    va_list ap;

    va_start(ap, pszFormat);
    if (vfprintf(pFile, pszFormat, ap) < 0)
        *pfBad = 1;
    va_end(ap);
}

/*
** Writes dce_cf.db: the cell's global name and the host's name within the
** cell. Returns 0, or 1 when the file cannot be created or written; a file
** cut short by a full disk must not pass for a configured cell.
*/
ULONG Mkdcecfdb(char ch, const char *pszCellname, const char *pszHostname) {
    char achPath[256];
    FILE *pFile;
    int fBad = 0;

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\dce_cf.db", ch);
    pFile = VyrFopen(achPath, "w");
    if (pFile == nullptr) {
        printf("\n***** Error - Could not create \\opt\\dcelocal\\dce_cf.db.");
        return 1;
    }
    PutText(pFile, &fBad, "cellname /.../%s\n", pszCellname);
    PutText(pFile, &fBad, "hostname hosts/%s\n", pszHostname);
    fBad |= fclose(pFile) != 0;
    if (fBad) {
        printf("\n***** Error - Could not write \\opt\\dcelocal\\dce_cf.db.");
        return 1;
    }
    return 0;
}

/*
** Writes dcelite.con: the CDS cache size, then one cdslited binding per
** protocol sequence in use. Every write and the close are checked: 6 on
** any failure, otherwise 0.
*/
int Mkdcelitecon(char chDrive, const char *pszIP, const char *pszNB) {
    char achPath[256];
    FILE *pFile;
    int fBad = 0;

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\etc\\dcelite.con", chDrive);
    pFile = VyrFopen(achPath, "w");
    if (pFile == nullptr) {
        printf("\n***** Error - Could not open dcelite.con file.\n");
        return 6;
    }
    PutText(pFile, &fBad, "cdscache.size: %lu\n", (unsigned long)ulCache);
    // The lines after a failed one are not tried; those written so far stay.
    if (!fBad && fCN)
        PutText(pFile, &fBad, "cdslited.binding: ncacn_ip_tcp:%s[]\n", pszIP);
    if (!fBad && fDG)
        PutText(pFile, &fBad, "cdslited.binding: ncadg_ip_udp:%s[]\n", pszIP);
    if (!fBad && fNBCN)
        PutText(pFile, &fBad, "cdslited.binding: ncacn_nb_stream:%s[]\n", pszNB);
    if (!fBad && fNBDG)
        PutText(pFile, &fBad, "cdslited.binding: ncadg_nb_dgram:%s[]\n", pszNB);
    if (!fBad && fUNIX)
        PutText(pFile, &fBad, "cdslited.binding: ncacn_unix_stream:[]\n");
    fBad |= fclose(pFile) != 0;
    if (fBad) {
        printf("\n***** Error - Could write to dcelite.con file.\n");
        return 6;
    }
    return 0;
}

/*
** Writes nb_adap.dat: the NetBIOS adapter number alone, without a line
** end. Returns 0, or 1 when the file cannot be created or written.
*/
int Mknbadap(char ch, ULONG ulAdap) {
    char achPath[256];
    FILE *pFile;
    int fBad = 0;

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\etc\\nb_adap.dat", ch);
    pFile = VyrFopen(achPath, "w");
    if (pFile == nullptr) {
        printf("\n***** Error - Could not create \\opt\\dcelocal\\etc\\nb_adap.dat.\n");
        return 1;
    }
    PutText(pFile, &fBad, "%lu", (unsigned long)ulAdap);
    fBad |= fclose(pFile) != 0;
    if (fBad) {
        printf("\n***** Error - Could not write \\opt\\dcelocal\\etc\\nb_adap.dat.\n");
        return 1;
    }
    return 0;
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
