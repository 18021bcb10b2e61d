// Font engine: what the control core calls so far. Interim
// (text/font/font_interim.cpp) until the font engine is built.
#pragma once

// Starts the font engine with the system font (start-up step).
void Font_initialize();
