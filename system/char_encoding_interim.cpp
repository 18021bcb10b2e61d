// Interim code pages: no table is loaded.
#include "system/char_encoding.h"

#include "system/interim_calls.h"

int CHAR_ENCODING_SetCodePage(int language)
{
    interim_call("CHAR_ENCODING_SetCodePage", "%d", language);
    return -1;
}
