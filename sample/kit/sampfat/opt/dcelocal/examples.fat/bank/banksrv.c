/*
 * banksrv.c - bank account server (Kelvane DCE example)
 */
#include <stdio.h>
#include <dce/rpc.h>

int main(void) {
    unsigned32 status;
    rpc_server_listen(rpc_c_listen_max_calls_default, &status);
    return status != rpc_s_ok;
}
