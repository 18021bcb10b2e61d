// What the track-list fuzz targets share: a code page loaded once, and every
// query of the virtual entries asked of a storage's tables.
#pragma once

#include <string>

// Installs the code-page tables into the fuzz root and loads the display
// language's (1, CP949: two-byte characters); false when they cannot be made.
bool fuzz_load_code_page();
// Asks every query of every entry of the storage's track lists.
void fuzz_ask_track_lists(int storage);
// The M3U lists the tests make, with CR LF line ends.
std::string fuzz_m3u_sample();
