/*
 * greetsrv.c - greeting server (Kelvane DCE example)
 */
#include <stdio.h>

void greet(char *client_greeting, char *server_reply) {
    printf("The client says: %s\n", client_greeting);
    sprintf(server_reply, "Hi, client!");
}
