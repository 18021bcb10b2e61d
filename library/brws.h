// The list browser and its saved records.
#pragma once

// Resets the saved search record; 0.
int BRWS_etc_info_init();
