// UI strings of the display language: what the metadata cache calls so far.
// Interim (text/screen/ui_string_interim.cpp) until the string tables are built.
#pragma once

// The UI string `ui_string_id` as UTF-8 in UTF8_Buffer, valid until the next
// conversion into that buffer: the caller copies it at once. Id 25 is the word
// for an unknown artist, album or genre.
const char* ui_string_get_string_utf8(int ui_string_id);
