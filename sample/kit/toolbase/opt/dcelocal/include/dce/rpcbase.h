/*
 * rpcbase.h - Kelvane DCE RPC base definitions (sample kit)
 */
#ifndef _DCE_RPCBASE_H
#define _DCE_RPCBASE_H

#define rpc_c_listen_max_calls_default 10
#define rpc_s_ok 0

#endif /* _DCE_RPCBASE_H */
