// Interim movie variables and F11 key of the device and menu code: recorded.
#include "system/base/interim_calls.h"
#include "ui_bridge/host/flash_host.h"

#include <cstring>

int SCN_FLASH_set_value(const char* variable, const char* value, int)
{
    if (value != nullptr && std::strlen(value) > 65535)
        return -2;
    interim_call("SCN_FLASH_set_value", "%s=%s", variable ? variable : "", value ? value : "");
    return 0;
}

int SCN_FLASH_send_F11_key()
{
    interim_call("SCN_FLASH_send_F11_key");
    return 0;
}
