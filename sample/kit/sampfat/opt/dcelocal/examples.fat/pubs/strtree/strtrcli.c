/*
 * strtrcli.c - string tree client (Kelvane DCE example)
 */
#include <stdio.h>

int main(void) {
    puts("strtree client: sends a tree of strings to the server");
    return 0;
}
