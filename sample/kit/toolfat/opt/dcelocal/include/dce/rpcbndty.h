/*
 * rpcbndty.h - Kelvane DCE binding types (sample kit)
 */
#ifndef _DCE_RPC_BINDING_TYPES_H
#define _DCE_RPC_BINDING_TYPES_H

typedef void *rpc_binding_vector_p_t;
typedef unsigned char *rpc_protseq_t;

#endif /* _DCE_RPC_BINDING_TYPES_H */
