// Browser lists and strings: what the library screens read of the browser's
// current list (library/browse/brws.h): the step, the kind of list, the title,
// each row's texts, browse type and play status, and the db_index values of
// the music files below a selection. Texts are built in the two buffers below
// and stay valid until the next call; callers copy them at once.
#pragma once

constexpr int BRWS_STRING_BYTES = 4096;
// Rows and names (also the tag feed's name buffer while a build runs).
extern char str_for_extl_use_List[BRWS_STRING_BYTES];
// Titles.
extern char str_for_extl_use2_List[BRWS_STRING_BYTES];

int BRWS_get_type();  // 0 folder view, -1 favourites, 1 any other list
int BRWS_get_folder_num();
// The selected position, never negative.
int BRWS_get_cur_index(int application_mode);
// 0, and the title of the current list ("#Exception#" when it has none).
int BRWS_get_title_string(int unused, const char** text);
// A row's text, browse type and (when second_line is not null) second line.
// A position outside the current list gives no text: "#Exception#". 0.
int BRWS_get_list_string_M1(int position, int application_mode, int* type, const char** text,
                            const char** second_line);
// The same without a second line, and the row's play status in *status
// (the caller presets '0'): '0'/'1' a playable/unplayable track list or
// track, '2'/'3' a play-list file, '4'/'5' a music file with a sheet inside. 0.
int BRWS_get_list_string_M1_CUE(int position, int application_mode, int* type, const char** text, char* status);
// The single-line form: "##Excetpion##" when no text is found. 0.
int BRWS_get_list_string(int position, int application_mode, int* type, const char** text);

// A row of the folder or track-list views; null for no text.
const char* UI_BRW_GetListString(int position, int* type);
const char* UI_BRW_GetTitleString();
// The category's name in the display language.
const char* UI_BRW_GetCategoryString(int category);
// The entry's file name (a folder's in square brackets in category 0); null
// outside the list or without a name.
const char* MTPUI_GetCurrentString(int category, int position);
// "[" text "]" or "<" text ">" in buffer (BRWS_STRING_BYTES), cut to fit; null
// when either argument is null.
char* BRWS_EncloseSquareBracket(char* buffer, const char* text);
char* BRWS_EncloseAngleBracket(char* buffer, const char* text);

// -1 when the entry is no folder; 1 when its tree holds a music file that
// exists on the storage; else 0.
int BRWS_get_have_file(int folder_db_index);
// Appends the existing music files below a folder (with_folders: the folder
// and its sub-folders too, when they exist), depth first, to array while
// *count stays below max. 1, or -1 when max was reached.
int BRWS_get_file_indexs_from_folder_index(int folder_db_index, int max, int* count, int* array, int with_folders);
// The db_index values of the selected positions, folders expanded to their
// music files (with_list_files: play-list files too, and the folders). The
// number collected; 0 for n < 1; -1 for a position outside the list or when
// max is reached.
int BRWS_get_db_index_arr_from_ui_index_arr(int n, const int* positions, int max, int* array, int with_list_files);
// The same for one position: 1 or -1.
int BRWS_get_db_index_arr_from_ui_index(int position, int max, int* count, int* array, int with_list_files);
