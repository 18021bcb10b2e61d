#include "system/scenario/scn_hooks.h"

void SCN_HOOKS_register()
{
}
