/*
 * server_object_db.c - object database of the type manager server (Kelvane DCE example)
 */
#include <dce/rpc.h>
#include "type_mgr.h"

static unsigned32 object_count;

void server_object_db_add(uuid_t *object) {
    (void)object;
    object_count++;
}
