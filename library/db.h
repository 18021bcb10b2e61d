// The library database facade.
#pragma once

// One tag text of a track as UTF-8 into a 512-byte buffer (field 4 genre); 0 or -1.
int DB_get_music_info(int db_index, int field, char* buffer);
