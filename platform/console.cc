// STUB: replaced by the console.
#include "platform/console.h"
#include <cstdio>
void ConInit(void) {}
int _getch(void) {
    fflush(stdout);
    int c = getchar();
    return c == EOF ? KEY_ESC : c;
}
int ConGetWord(char *, size_t) { return -1; }
int ConGetNumber(ULONG *) { return -1; }
BOOL ConAtEof(void) { return TRUE; }
