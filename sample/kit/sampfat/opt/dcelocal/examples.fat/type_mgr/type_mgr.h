/*
 * type_mgr.h - type manager declarations (Kelvane DCE example)
 */
#include <dce/uuid.h>

void server_object_db_add(uuid_t *object);
