// Interim UI strings: the English word for id 25, the empty text for the rest.
#include "text/screen/ui_string.h"

#include "system/base/char_encoding.h"
#include "system/base/interim_calls.h"

#include <cstdio>

const char* ui_string_get_string_utf8(int ui_string_id)
{
    interim_call("ui_string_get_string_utf8", "%d", ui_string_id);
    std::snprintf(UTF8_Buffer, sizeof UTF8_Buffer, "%s", ui_string_id == 25 ? "Unknown" : "");
    return UTF8_Buffer;
}
