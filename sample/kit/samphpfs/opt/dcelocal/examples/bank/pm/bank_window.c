/*
 * bank_window.c - bank client window (Kelvane DCE example)
 */
#include <stdio.h>

int main(void) {
    puts("bank client: window procedures go here");
    return 0;
}
