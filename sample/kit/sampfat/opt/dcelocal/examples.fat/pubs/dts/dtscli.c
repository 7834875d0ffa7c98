/*
 * dtscli.c - time service client (Kelvane DCE example)
 */
#include <stdio.h>

int main(void) {
    puts("dts client: prints the time as the time service gives it");
    return 0;
}
