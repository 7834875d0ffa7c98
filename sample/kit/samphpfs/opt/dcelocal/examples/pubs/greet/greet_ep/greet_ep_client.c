/*
 * greet_ep_client.c - greeting client through the endpoint map (Kelvane DCE example)
 */
#include <stdio.h>

int main(void) {
    puts("greet_ep client: finds the server through the endpoint map");
    return 0;
}
