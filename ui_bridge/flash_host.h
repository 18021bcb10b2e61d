// The UI engine host: signal keys to the movie.
#pragma once

// Signal key F12: the movie refreshes what it shows.
void SCN_FLASH_update_GUI();
// Signal key F6: the movie closes its warning popups.
int SCN_FLASH_send_F6_key();
