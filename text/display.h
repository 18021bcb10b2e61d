// Frame buffer: what the control core calls so far. Interim
// (text/display_interim.cpp) until the frame buffer module is built.
#pragma once

// Opens and maps the frame buffer (start-up step).
void init_display();
