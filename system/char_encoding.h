// Code pages and text conversion: what the control core calls so far.
// Interim (system/char_encoding_interim.cpp) until the module is built.
#pragma once

// Loads the code-page table of the display language; 0 when a whole table was read.
int CHAR_ENCODING_SetCodePage(int language);
