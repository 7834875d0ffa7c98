/*
 * rpc.h - Kelvane DCE RPC runtime interface (sample kit)
 */
#ifndef _DCE_RPC_H
#define _DCE_RPC_H

#include <dce/nbase.h>
#include <dce/rpcbase.h>

typedef void *rpc_binding_handle_t;
extern void rpc_server_listen(unsigned32 max_calls, unsigned32 *status);

#endif /* _DCE_RPC_H */
