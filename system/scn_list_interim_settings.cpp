// Interim piece until the scenario's library requests are built: a build
// request is only noted.
#include "system/scn_list.h"

#include "system/interim_calls.h"

int SCN_DB_create(int option)
{
    interim_call("SCN_DB_create", "%d", option);
    return 1;
}
