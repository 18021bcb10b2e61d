/*
 * Turns label ids and media-open result codes into text in the display language. A lookup goes
 * from the number through a pointer table to a record, and from there to one language slot;
 * whatever has no text ends as an empty string, so callers never get null. The UTF-8 forms and the
 * joined list are built on the same UTF-16 lookup. Two of them write the shared UTF8_Buffer, and
 * the list also uses Unicode_Buffer, so each such call overwrites the previous result. The list
 * reaches the movie through the hook registered beforehand.
 */
#include "text/screen/ui_string.h"

#include "system/base/char_encoding.h"
#include "system/base/layer_hooks.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Zero-initialised, so the function pointer is null until UI_STRING_set_hooks runs.
ui_string_hooks hooks{};

// The labels are English in every display language until translations exist;
// each record still has a slot per language, as the settings menus' records.
#define ENGLISH(text)                                                                                   \
    MultiLangText                                                                                       \
    {                                                                                                   \
        1, { u##text, u##text, u##text, u##text, u##text, u##text, u##text, u##text, u##text, u##text, \
             u##text, u##text, u##text, u##text, u##text, u##text, u##text, u##text }                   \
    }

// The leading 1 in each record marks it as translated, so text_of indexes it by language; with a 0
// there only slot 0 would be read.
const MultiLangText L_PlayTime = ENGLISH("Time display");
const MultiLangText L_Elapsed = ENGLISH("Elapsed");
const MultiLangText L_Remain = ENGLISH("Remaining");
const MultiLangText L_ElapsedPlus = ENGLISH("Elapsed+");
const MultiLangText L_Resume = ENGLISH("Resume");
const MultiLangText L_SilenceDelete = ENGLISH("Remove silence");
const MultiLangText L_HeadphoneMode = ENGLISH("Headphone mode");
const MultiLangText L_On = ENGLISH("ON");
const MultiLangText L_Off = ENGLISH("OFF");
const MultiLangText L_LevelMeter = ENGLISH("Level meter");
const MultiLangText L_PlayerSkin = ENGLISH("Player skin");
const MultiLangText L_AType = ENGLISH("Atype");
const MultiLangText L_BType = ENGLISH("Btype");
const MultiLangText L_CType = ENGLISH("Ctype");
const MultiLangText L_DType = ENGLISH("Dtype");
const MultiLangText L_EType = ENGLISH("Etype");
const MultiLangText L_Favorite = ENGLISH("Favorite");
const MultiLangText L_NoFavorite = ENGLISH("No Favorite");
const MultiLangText L_ModifyFavorite = ENGLISH("Modify Favorite");
const MultiLangText L_AddFavorite = ENGLISH("Add Favorite");
const MultiLangText L_NewFavorite = ENGLISH("New Favorite");
const MultiLangText L_DeleteFavorite = ENGLISH("Delete Favorite");
const MultiLangText L_NoPlayList = ENGLISH("No Playlist");
const MultiLangText L_NoResult = ENGLISH("No Result");
const MultiLangText L_Unknown = ENGLISH("Unknown");
const MultiLangText L_AllTracks = ENGLISH("All tracks");
const MultiLangText L_Edit = ENGLISH("Edit");
const MultiLangText L_MaximumNumber = ENGLISH("Maximum number exceeded");
const MultiLangText L_SameFolder = ENGLISH("Same folder name already exists");
const MultiLangText L_NotExists = ENGLISH("Not exists. Update database in settings");
const MultiLangText L_NewSongs = ENGLISH("New songs");
const MultiLangText L_NoFile = ENGLISH("NO FILE");
const MultiLangText L_MTPUI_Songs = ENGLISH("All");
const MultiLangText L_MTPUI_Albums = ENGLISH("Album");
const MultiLangText L_MTPUI_Artists = ENGLISH("Artist");
const MultiLangText L_MTPUI_Genres = ENGLISH("Genre");
const MultiLangText L_MTPUI_Folders = ENGLISH("Folder");
const MultiLangText L_MTPUI_Library = ENGLISH("Library");
const MultiLangText L_Delete = ENGLISH("Delete");
const MultiLangText L_FType = ENGLISH("Ftype");
const MultiLangText L_Bluetooth = ENGLISH("Bluetooth");
const MultiLangText L_BluetoothAddress = ENGLISH("Bluetooth address");
const MultiLangText L_MTPUI_PlayLists = ENGLISH("Playlists");
const MultiLangText L_BackgroundImage = ENGLISH("Background image");

const MultiLangText L_OpenState_Success = ENGLISH("Success");
const MultiLangText L_OpenState_InvalidFile = ENGLISH("Invalid file");
const MultiLangText L_OpenState_NotSupported = ENGLISH("Not supported");

#undef ENGLISH

// A lone terminator: lookups without a text return this instead of null, so the length and
// conversion calls can take the result unchecked.
const unsigned short empty_text[1] = {0};

// Russian and the two Chinese languages have their own words for every
// label; the others keep the English ones for the playback-setting labels.
bool keeps_english(int id, int language)
{
    if (language == 10 || language == 11 || language == 12)
        return false;
    // Ids 1 to 16 run from L_PlayTime to L_EType in ui_string, and 41 is L_Bluetooth. These
    // numbers are tied to the table's order and must move with it.
    return (id >= 1 && id <= 16) || id == 41;
}

// Picks slot 0 for an untranslated record and the language's slot otherwise. A language outside 0
// to 17 also falls back to slot 0, so -1 or 18 cannot index past the 18 texts.
const unsigned short* text_of(const MultiLangText* record, int language)
{
    if (record == nullptr)
        return empty_text;
    const char16_t* text = nullptr;
    if (record->translated == 0)
        text = record->text[0];
    else
        text = record->text[language >= 0 && language < 18 ? language : 0];
    return text != nullptr ? reinterpret_cast<const unsigned short*>(text) : empty_text;
}

}  // namespace

// The position is the id, so inserting or reordering entries changes what every caller's number
// means, as well as the ranges in keeps_english and the order of the pushed list. New labels also
// need UI_STRING_SLOTS and UI_STRING_LAST raised.
const MultiLangText* ui_string[UI_STRING_SLOTS] = {
    nullptr,
    &L_PlayTime,
    &L_Elapsed,
    &L_Remain,
    &L_ElapsedPlus,
    &L_Resume,
    &L_SilenceDelete,
    &L_HeadphoneMode,
    &L_On,
    &L_Off,
    &L_LevelMeter,
    &L_PlayerSkin,
    &L_AType,
    &L_BType,
    &L_CType,
    &L_DType,
    &L_EType,
    &L_Favorite,
    &L_NoFavorite,
    &L_ModifyFavorite,
    &L_AddFavorite,
    &L_NewFavorite,
    &L_DeleteFavorite,
    &L_NoPlayList,
    &L_NoResult,
    &L_Unknown,
    &L_AllTracks,
    &L_Edit,
    &L_MaximumNumber,
    &L_SameFolder,
    &L_NotExists,
    &L_NewSongs,
    &L_NoFile,
    &L_MTPUI_Songs,
    &L_MTPUI_Albums,
    &L_MTPUI_Artists,
    &L_MTPUI_Genres,
    &L_MTPUI_Folders,
    &L_MTPUI_Library,
    &L_Delete,
    &L_FType,
    &L_Bluetooth,
    &L_BluetoothAddress,
    &L_MTPUI_PlayLists,
    &L_BackgroundImage,
    nullptr,
};

// Indexed by the result code itself: 11 shares its text with 2, and 12 with 0. The null entries
// hold places 3 to 10 so that those two land on their codes.
const MultiLangText* const aOpenState_Strings[UI_OPENSTATE_CODES] = {
    &L_OpenState_Success,
    &L_OpenState_InvalidFile,
    &L_OpenState_NotSupported,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &L_OpenState_NotSupported,
    &L_OpenState_Success,
};

// The struct is copied, so the caller's own may go out of scope afterwards.
void UI_STRING_set_hooks(const ui_string_hooks& h) { hooks = h; }

const unsigned short* ui_string_get_string(int ui_string_id)
{
    if (ui_string_id < UI_STRING_FIRST || ui_string_id > UI_STRING_LAST)
        return empty_text;
    const MultiLangText* record = ui_string[ui_string_id];
    // An untranslated record needs no language, so the setting is not read for it.
    if (record != nullptr && record->translated == 0)
        return text_of(record, 0);
    int language = setting_GetDisplayLanguage();
    // In language 3, id 5 reads slot 0 but id 17 reads slot 3; in language 11, id 5 reads slot 11.
    return text_of(record, keeps_english(ui_string_id, language) ? 0 : language);
}

const char* ui_string_get_string_utf8(int ui_string_id)
{
    const unsigned short* text = ui_string_get_string(ui_string_id);
    CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, text, std::min(CHAR_ENCODING_GetUnicodeLength(text), 50000));
    return UTF8_Buffer;
}

int ui_string_copy_string_utf8(int ui_string_id, char* out, size_t size)
{
    // Nothing is written in this case, not even a terminator.
    if (out == nullptr || size == 0)
        return 0;
    const unsigned short* text = ui_string_get_string(ui_string_id);
    const int units = std::min(CHAR_ENCODING_GetUnicodeLength(text), 50000);
    // Three bytes at most per unit, as UTF8_Buffer is sized.
    std::string utf8(static_cast<size_t>(units) * 3 + 1, '\0');
    size_t bytes = static_cast<size_t>(CHAR_ENCODING_UnicodeToUTF8(&utf8[0], text, units));
    // One byte is kept for the terminator, so a size of 1 yields just the empty string.
    if (bytes > size - 1) {
        bytes = size - 1;
        // Looks at the first byte being dropped: a continuation byte there means the cut splits a
        // character. For 61 C3 A9 and size 3, the cut starts at 2, sees A9, steps back to 1, sees
        // the lead byte C3 and stops, leaving "a".
        while (bytes > 0 && (static_cast<unsigned char>(utf8[bytes]) & 0xC0) == 0x80)
            --bytes;
    }
    std::memcpy(out, utf8.data(), bytes);
    out[bytes] = '\0';
    return static_cast<int>(bytes);
}

const unsigned short* ui_string_get_openstate_string(int code)
{
    if (code < 0 || code >= UI_OPENSTATE_CODES)
        return empty_text;
    // The language is used directly here; the keeps_english rule covers label ids only. Codes 3 to
    // 10 pass a null record, which text_of turns into the empty text.
    return text_of(aOpenState_Strings[code], setting_GetDisplayLanguage());
}

int ui_string_push_all_string(const char* variable)
{
    // Running byte offset into Unicode_Buffer, where each label is appended behind the previous
    // one; halving it gives UTF-16 units.
    int bytes = 0;
    for (int id = UI_STRING_FIRST; id <= UI_STRING_LAST; ++id)
        bytes += setting_control_Concatenation(ui_string_get_string(id), Unicode_Buffer, bytes);
    // The last "|" becomes the end of the text; the count keeps it.
    Unicode_Buffer[bytes / 2 - 1] = 0;
    // With just "ON|OFF|" the count would be 14 bytes, or 7 units: the terminator goes to index 6,
    // 6 units are converted, and 14 is still returned.
    CHAR_ENCODING_UnicodeToUTF8(UTF8_Buffer, Unicode_Buffer, bytes / 2 - 1);
    KQ_UPCALL(hooks, SCN_FLASH_set_value, variable, UTF8_Buffer, nullptr);
    return bytes;
}
