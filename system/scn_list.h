// Library, play-list and lyrics requests of the scenario layer.
#pragma once

// Asks the lyrics thread to find and show the lyrics of a track that opened.
int SCN_LYRICS_start(const char* path, int media_type);
