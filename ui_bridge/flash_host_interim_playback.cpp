// Interim piece until the UI engine host is built: the playback signal keys
// are only noted.
#include "ui_bridge/flash_host.h"

#include "system/interim_calls.h"

int SCN_FLASH_send_F3_key()
{
    interim_call("SCN_FLASH_send_F3_key");
    return 1;
}

int SCN_FLASH_send_F8_key()
{
    interim_call("SCN_FLASH_send_F8_key");
    return 1;
}
