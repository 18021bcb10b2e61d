// The labels the program hands the movie, and uses itself, in the display
// language: the table `ui_string` by `ui_string_id` (1 to 44), and the texts
// of the media-open results. Every language slot holds the English text.
#pragma once

#include "system/settings/setting_menu.h"

#include <cstddef>

constexpr int UI_STRING_SLOTS = 46;  // slots 0 and 45 are empty
constexpr int UI_STRING_FIRST = 1;
constexpr int UI_STRING_LAST = 44;

// The table of labels; an entry is a record with one UTF-16LE text per
// display language, read as the settings menus read them.
extern const MultiLangText* ui_string[UI_STRING_SLOTS];
// Texts of the media-open result codes (0 to 12; codes without a text are null).
constexpr int UI_OPENSTATE_CODES = 13;
extern const MultiLangText* const aOpenState_Strings[UI_OPENSTATE_CODES];

// A label's UTF-16 text by the language rule; an id outside 1 to 44 gives the
// empty text.
const unsigned short* ui_string_get_string(int ui_string_id);
// The same as UTF-8 in UTF8_Buffer (at most 50000 units), valid until the next
// conversion into that buffer: the caller copies it at once. UI tick only
// (char_encoding.h).
const char* ui_string_get_string_utf8(int ui_string_id);
// The same into the caller's `size` bytes, cut at a whole character to fit
// with its NUL, for the threads that keep off the shared buffer; the bytes
// written without the NUL.
int ui_string_copy_string_utf8(int ui_string_id, char* out, size_t size);
// The text of a media-open result code in the display language; the empty
// text for a code without one (3 to 10, above 12, negative).
const unsigned short* ui_string_get_openstate_string(int code);
// Sets the movie variable to labels 1 to 44 joined with "|" (UTF-8). Returns
// the bytes of the UTF-16 text with the last separator it removed.
int ui_string_push_all_string(const char* variable);

// What the labels ask of the UI host above them, registered at start-up.
struct ui_string_hooks {
    int (*SCN_FLASH_set_value)(const char* variable, const char* text, const char* path);
};
void UI_STRING_set_hooks(const ui_string_hooks& hooks);
