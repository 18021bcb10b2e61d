// Interim font engine: no font is loaded.
#include "text/font.h"

#include "system/interim_calls.h"

void Font_initialize() { interim_call("Font_initialize"); }
