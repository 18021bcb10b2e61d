// Interim frame buffer: nothing is opened.
#include "text/screen/display.h"

#include "system/base/interim_calls.h"

void init_display() { interim_call("init_display"); }
