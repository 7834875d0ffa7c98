/*
 * idl_es_types.h - Kelvane DCE encoding services types (sample kit)
 */
#ifndef _DCE_IDL_ES_TYPES_H
#define _DCE_IDL_ES_TYPES_H

typedef void *idl_es_handle_t;
typedef enum { idl_es_encode, idl_es_decode } idl_es_action_type_k_t;

#endif /* _DCE_IDL_ES_TYPES_H */
