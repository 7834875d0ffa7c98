/*
 * timopcli.c - time operations client (Kelvane DCE example)
 */
#include <stdio.h>
#include <dce/rpc.h>

int main(void) {
    puts("timop client: asks the server for the time of day");
    return 0;
}
