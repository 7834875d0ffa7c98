// STUB: replaced by the adapter address, generator and node token.
#include "discovery/discovery.h"
void randseed(ULONG) {}
int mkrand(void) { return 0; }
int getaddr(char *psz) {
    for (int i = 0; i < 12; i++) psz[i] = '0';
    psz[12] = 0;
    return 0;
}
int Mkuuidtkn(char) { return 6; }
