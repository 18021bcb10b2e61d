// Interim font engine: no font is loaded.
#include "text/font/font.h"

#include "system/base/interim_calls.h"

void Font_initialize() { interim_call("Font_initialize"); }
