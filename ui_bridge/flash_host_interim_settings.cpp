// Interim piece until the UI engine host is built: no movie runs, signal keys
// are only noted.
#include "ui_bridge/flash_host.h"

#include "system/interim_calls.h"

int SCN_FLASH_send_F6_key()
{
    interim_call("SCN_FLASH_send_F6_key");
    return 1;
}
