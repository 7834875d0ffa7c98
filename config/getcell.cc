// The reader of dce_cf.db: the cell name of an earlier configuration.
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "platform/textfile.h"

// The prefix of a cell's global name, skipped without a look.
enum { CB_CELL_PREFIX = 5 };

/*
** Reads the first line of "<ch>:\opt\dcelocal\dce_cf.db" and copies its
** second word, less the "/.../" prefix, into pchCell (256 characters). A
** missing or empty file, a line of one word, or a second word with nothing
** after the prefix leaves pchCell as it was; a longer name is cut to fit.
*/
void getcell(char ch, char *pchCell) {
    char achPath[256];
    char achLine[1024];

    snprintf(achPath, sizeof achPath, "%c:\\opt\\dcelocal\\dce_cf.db", ch);
    FILE *pFile = VyrFopen(achPath, "r");
    if (pFile == NULL)
        return;
    char *pszRead = fgets(achLine, sizeof achLine, pFile);
    fclose(pFile);
    if (pszRead == NULL)
        return;

    static const char szDelims[] = " \t\n\r";
    char *pch = achLine + strspn(achLine, szDelims);
    pch += strcspn(pch, szDelims);  // the key, never compared
    pch += strspn(pch, szDelims);
    size_t cbToken = strcspn(pch, szDelims);
    if (cbToken <= CB_CELL_PREFIX)
        return;

    size_t cbName = cbToken - CB_CELL_PREFIX;
    if (cbName > 255)
        cbName = 255;
    memcpy(pchCell, pch + CB_CELL_PREFIX, cbName);
    pchCell[cbName] = 0;
}
