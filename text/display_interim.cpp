// Interim frame buffer: nothing is opened.
#include "text/display.h"

#include "system/interim_calls.h"

void init_display() { interim_call("init_display"); }
