/*
 * greecdss.c - greeting server exported to the directory (Kelvane DCE example)
 */
#include <stdio.h>

int main(void) {
    puts("greet_cds server: exports its binding to the directory");
    return 0;
}
