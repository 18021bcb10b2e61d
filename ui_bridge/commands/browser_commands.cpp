// The library screens' commands: stepping through the browser's lists and
// reading their texts, deleting (the folder view's files and folders, the
// favourites' groups and songs), favourite groups, the library search, and
// the search keypad's text input. They run in the tick and read the browser
// state directly; a list index outside the current list is never used to
// read its items.
#include "ui_bridge/commands/fsc2_commands.h"

#include "keypad/Hiragana.h"
#include "keypad/browser_multi_lang.h"
#include "library/browse/brws.h"
#include "library/browse/brws_delete.h"
#include "library/browse/brws_list.h"
#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/path_query.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "text/screen/system_ui.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/commands/fsc2_arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The movie is handed at most 511 bytes of a row or title.
constexpr size_t LIST_TEXT_BYTES = 512;
// A track list's information popup, at most 2047 bytes.
constexpr size_t POPUP_TEXT_BYTES = 2048;
// The keypad's typed input, at most 49 bytes.
constexpr unsigned INPUT_TEXT_BYTES = 50;
// Size of the staging list for both keypads' candidates, equal to the size of the keypad module's
// common buffer.
constexpr unsigned CANDIDATE_BYTES = MULTI_LANG_COMMON_BUFFER_BYTES;
// Selections are turned into at most this many db_index values.
constexpr int SELECTION_CAPACITY = BRWS_LIST_CAPACITY;
// The play-from-browser reply ("Music" or " ") fits a zeroed 20-byte buffer.
constexpr size_t REPLY_BYTES = 20;
// Favourite results the movie knows: a full group, nothing to add.
constexpr int FAVORITE_FULL = -2;
// Returned when the selection yields no db_index at all, so the tag database is not called.
constexpr int FAVORITE_NOTHING = -3;
// Shares -2 with FAVORITE_FULL without a clash: this one comes from adding or renaming a group,
// the other from adding songs.
constexpr int FAVORITE_NAME_EXISTS = -2;
// This value and the next mark files that open as a list, so EtcBrwGetListIsFolder reports such
// rows as folders although they stand among the files.
constexpr int EXT_INFO_CUE = 23;
constexpr int EXT_INFO_M3U = 24;

int mode() { return get_state_mode(); }
int category() { return MTPUI_GetCurrentCategory(); }
bool is_tag_category(int c) { return BRWS_is_tag_category(c) != 0; }
bool is_folder_or_track_list(int c) { return c == BRWS_CATEGORY_FOLDER || c == BRWS_CATEGORY_TRACK_LIST; }

// The text cut to the bytes given (a NUL included), at a character's start.
std::string cut_text(const char* text, size_t bytes)
{
    if (text == nullptr)
        return "";
    size_t length = strnlen(text, bytes);
    // strnlen returns the full size only when no NUL was found in it, so a text of bytes - 1
    // characters passes whole. Otherwise the cut steps back while it would fall on a UTF-8
    // continuation byte (10xxxxxx). With 5 bytes, "abc" plus a two-byte character starts at length
    // 4, finds the second byte of that character there, steps to 3 and keeps "abc".
    if (length == bytes) {
        length = bytes - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            length--;
    }
    return std::string(text, length);
}

// A null text sets the variable to an empty string, so no text of an earlier row stays in it.
void set_list_text(const char* variable, const char* text)
{
    fsc2::set_text(variable, cut_text(text, LIST_TEXT_BYTES).c_str());
}

// A list index of the folder or track-list view's current list.
bool in_current_list(int index) { return index >= 0 && index < BRWS_GetDisplayListCount() && index < BRWS_LIST_CAPACITY; }
// Tag lists are bounded by the tag database's own count, not by the browser's display list.
bool in_tag_list(int index) { return index >= 0 && index < tdb_list_get_cnt(); }
// Makes no range check of its own: the index must have passed in_current_list or come from a loop
// with the same bounds. The value is a db_index, not a row.
int item_at(int index) { return brws_info_p->mDisplayList[index]; }

// Enters a tag list by its mode, the browser's step and count mirroring the
// tag database's: the count, -1.
int enter_tag_category(int tag_mode)
{
    const int count = tdb_list_set_mode(tag_mode);
    // A failed switch leaves the browser's step and count as they were.
    if (count >= 0) {
        int step = tdb_list_get_step();
        // The step indexes mTotalNum and is narrowed to int8_t, so a value outside
        // 1..BRWS_MAX_STEP is replaced by 1 before either use.
        if (step < 1 || step > BRWS_MAX_STEP)
            step = 1;
        brws_info_p->mStep = static_cast<int8_t>(step);
        brws_info_p->mTotalNum[step] = count;
    }
    return count;
}

// Steps into a row and passes the browser's reply text on to the movie. The variable is written
// for the result -2 alone; with another result it keeps its old content. The flag is 0 for a plain
// step and 1 when a folder is played.
int enter_with_reply(int index, const char* variable, int flag)
{
    char reply[REPLY_BYTES] = {};
    const int result = BRWS_set_next_stage(index, reply, flag);
    // The browser has waited for the scenario thread: a song plays.
    if (result == -2 && variable != nullptr)
        fsc2::set_text(variable, reply);
    return result;
}

// The display path of a file or folder (its storage's name for the mount point).
bool display_path(int storage, const char* path, char* out, size_t size)
{
    return DB_replace_to_open_filepath(storage, out, size, path) == 0;
}

// Deleting holds file-system events off (the SD card and USB handlers wait)
// and the system awake for its whole run, whatever it does.
class deleting_hold {
public:
    // The two holds are taken in this order and given back in reverse by the destructor, so each
    // early exit from the scope restores both.
    deleting_hold()
    {
        setting_BlockFileSystemAction();
        setting_HoldSystemEvent();
    }
    ~deleting_hold()
    {
        setting_ReleaseSystemEvent();
        setting_AllowFileSystemAction();
    }
    // A copy would run the destructor a second time and release holds that were taken once.
    deleting_hold(const deleting_hold&) = delete;
    deleting_hold& operator=(const deleting_hold&) = delete;
};

// BRWS_delete under the deleting animation; failed when nothing was deleted.
int delete_from_folder_view(const std::vector<int>& positions, bool* failed)
{
    // Set by BRWS_delete apart from its return value, so a result that is not negative can still
    // count as a failure.
    int nothing_deleted = 0;
    init_waiting_delete_animation_SYSTEMUI();
    // There is no return between starting and destroying the animation; keep it so, or the
    // animation would stay on screen.
    const int result = BRWS_delete(static_cast<int>(positions.size()), positions.data(), &nothing_deleted);
    destroy_waiting_delete_animation_SYSTEMUI();
    *failed = result < 0 || nothing_deleted == 1;
    return result;
}

// The keypads' candidate lists are staged in bytes of the command's own call,
// read back into the movie's variable before it returns: nothing else (a
// save or load on another thread) writes them, and none outlives the call.
using candidate_list = std::vector<char>;

// The candidates of the Japanese keypad into the variable, when there are any.
int japanese_candidates(const char* variable)
{
    // The bytes start as zeros, so the list reads as an empty string until the keypad fills it.
    candidate_list list(CANDIDATE_BYTES);
    const int count = multi_lang_hiragana_GetCands(list.data(), CANDIDATE_BYTES);
    // With no candidates the variable is not touched, so the caller has to go by the returned
    // count and not by the text.
    if (count > 0)
        fsc2::set_text(variable, list.data());
    return count;
}

// Reduces the tag database's results to the movie's codes: a full group becomes -2, other negative
// results become -1, the rest pass through. The full group is tested first so that it keeps its
// own code whatever its sign.
int favorite_result(int result)
{
    if (result == TDB_FAVORITE_GROUP_FULL)
        return FAVORITE_FULL;
    return result < 0 ? -1 : result;
}

// "***ERROR*** [EtcBrwSearchNextStage](line) - text\n" and -1.
int search_next_stage_error(int line, const char* text)
{
    kq_db_error("EtcBrwSearchNextStage", line, "%s\n", text);
    return -1;
}

// Search result kinds 3 to 7: the tag list mode (and category) they open.
struct search_list_row {
    int kind;
    int mode;
};
// Folder and file results have no row here because EtcBrwSearchNextStage handles them before it
// walks this table. A kind found in neither place ends in -1.
constexpr search_list_row kSearchLists[] = {
    {.kind = TDB_SEARCH_GROUP, .mode = TDB_MODE_FAVORITE},
    {.kind = TDB_SEARCH_GENRE, .mode = TDB_MODE_GENRE},
    {.kind = TDB_SEARCH_ARTIST, .mode = TDB_MODE_ARTIST},
    {.kind = TDB_SEARCH_ALBUM, .mode = TDB_MODE_ALBUM},
    {.kind = TDB_SEARCH_TITLE, .mode = TDB_MODE_ALL_TRACKS},
};

}  // namespace

// ---- Stepping and list texts ----

int EtcBrwSetNextStage(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    // The second argument names the movie variable for the reply, not a value.
    return enter_with_reply(fsc2::arg_int(argv[0]), argv[1], 0);
}

int EtcBrwSetPrevStage(int, char**) { return BRWS_set_prev_stage(); }

int EtcBrwGetListString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    int type = -1;
    const char* text = nullptr;
    // A row that cannot be read returns -1 before the variable is set, so the movie keeps its
    // former text.
    if (BRWS_get_list_string_M1(fsc2::arg_int(argv[0]), mode(), &type, &text, nullptr) != 0)
        return -1;
    set_list_text(argv[1], text);
    return type;
}

int EtcBrwGetListString_DUAL(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 3))
        return -1;
    int type = -1;
    const char* text = nullptr;
    const char* second = nullptr;
    if (BRWS_get_list_string_M1(fsc2::arg_int(argv[0]), mode(), &type, &text, &second) != 0)
        return -1;
    // The second line lives in a buffer of its own: both are read before either is set.
    const std::string first_line = cut_text(text, LIST_TEXT_BYTES);
    // When no second line is supplied the pointer stays null, and cut_text turns it into an empty
    // string that clears the second variable.
    const std::string second_line = cut_text(second, LIST_TEXT_BYTES);
    fsc2::set_text(argv[1], first_line.c_str());
    fsc2::set_text(argv[2], second_line.c_str());
    return type;
}

int EtcBrwGetListString_CUE(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 3))
        return -1;
    int type = -1;
    const char* text = nullptr;
    // One character and its NUL. The callee is given the address of the first character, and "0"
    // stands if it writes nothing.
    char mark[2] = "0";
    if (BRWS_get_list_string_M1_CUE(fsc2::arg_int(argv[0]), mode(), &type, &text, &mark[0]) != 0)
        return -1;
    set_list_text(argv[1], text);
    fsc2::set_text(argv[2], mark);
    return type;
}

int EtcBrwGetTitleString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const char* text = nullptr;
    if (BRWS_get_title_string(0, &text) != 0)
        return -1;
    set_list_text(argv[0], text);
    return 1;
}

int EtcBrwGetCurIndex(int, char**) { return BRWS_get_cur_index(mode()); }
int EtcBrwGetFolderNum(int, char**) { return BRWS_get_folder_num(); }
int EtcBrwGetType(int, char**) { return BRWS_get_type(); }
int EtcBrwGetCurrentStep(int, char**) { return BRWS_get_CurStep(); }
int EtcBrwGetCurrentCategory(int, char**) { return MTPUI_GetCurrentCategory(); }

int EtcBrwSetInitialization2(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return BRWS_init_M1(argv[0], mode());
}

int EtcBrwSetCategory(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int chosen = fsc2::arg_int(argv[0]);
    // Besides giving an unknown number a usable view, this keeps the index into
    // brws_category_table within bounds.
    if (chosen < 0 || chosen >= BRWS_CATEGORY_COUNT)
        chosen = BRWS_CATEGORY_FOLDER;
    int count = -1;
    // Tag categories are opened through the tag database and their table entry's list mode; the
    // others go through the browser itself.
    if (is_tag_category(chosen))
        count = enter_tag_category(brws_category_table[chosen].tag_list_mode);
    else
        count = BRWS_SetCategory(chosen);
    // Recorded whatever the count is, so after a negative result the commands that ask for the
    // category still see the chosen one.
    MTPUI_SetCurrentCategory(chosen);
    return count;
}

// Answers 1 for a row that opens a further list and 0 for a song or a row outside the list. In a
// tag list, -1 means that the row exists by its index but has no type.
int EtcBrwGetListIsFolder(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const int index = fsc2::arg_int(argv[0]);
    const int c = category();
    if (is_tag_category(c)) {
        if (!in_tag_list(index))
            return 0;
        const int kind = tdb_list_get_string_by_index(index, nullptr, nullptr);
        if (kind == TDB_TYPE_NONE)
            return -1;
        // Songs are the end of a tag list's path; the remaining types, such as an artist or an
        // album, lead to another list.
        return kind == TDB_TYPE_TRACK || kind == TDB_TYPE_FAVORITE_SONG ? 0 : 1;
    }
    if (!is_folder_or_track_list(c) || !in_current_list(index))
        return 0;
    // Folders stand first in the display list, so with 3 folders the indexes 0 to 2 are answered
    // here without a database lookup.
    if (index < BRWS_get_folder_num())
        return 1;
    const int ext = DB_info_get_ext_info(item_at(index));
    return ext == EXT_INFO_CUE || ext == EXT_INFO_M3U ? 1 : 0;
}

int EtcBrwGetIsCurrListCue(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const int index = fsc2::arg_int(argv[0]);
    if (category() != BRWS_CATEGORY_FOLDER || !in_current_list(index))
        return 0;
    return DB_info_get_brws_type_from_db_index(item_at(index)) == BRWS_TYPE_PLAY_LIST_FILE ? 1 : 0;
}

int EtcBrwGetCueSupport(int, char**) { return 1; }

int EtcBrwGetHaveFile(int, char**)
{
    const int folder = brws_info_p->mCurrListParentFolderDB;
    // The storage list and an invalid parent have no folder record to ask about, so they answer 1
    // before BRWS_get_have_file is reached.
    if (category() != BRWS_CATEGORY_FOLDER || folder == BRWS_STORAGE_LIST || DB_info_is_invalid_index(folder) != 0)
        return 1;
    return BRWS_get_have_file(folder);
}

int EtcBrwPlayFolder(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const int folder = brws_info_p->mCurrListParentFolderDB;
    std::printf("brws_info_p->mCurrListParentFolderDB : %d\n", folder);
    std::fflush(stdout);
    // Tested before the boundary setting and the browser are changed, so a folder without files
    // leaves both as they were.
    if (BRWS_get_have_file(folder) < 1)
        return -1;
    setting_SetMusicBoundary(2, 0);
    return enter_with_reply(0, argv[0], 1);
}

// Finds the row of the playing song in the list on screen, or -1. The song must have been started
// from the category now shown; the same song played from another category is not marked.
int EtcBrwCurListPLIndex(int, char**)
{
    const int c = category();
    const recently_played_info* played = BRWS_get_played_info(0);
    if (BRWS_get_CurStep() < 0 || played == nullptr || played->category != c)
        return -1;
    int db_index = 0;
    const int position = PLIST_get_current_item(0, &db_index, nullptr, nullptr);
    if (position < 0 || DB_info_is_invalid_index(db_index) != 0)
        return -1;
    // In a tag list the row comes from the playlist position, which matches the screen only while
    // the shown list is itself the playlist.
    if (is_tag_category(c))
        return tdb_list_is_playlist() == 1 ? PLIST_get_real_pl_index(0, position) : -1;
    if (!is_folder_or_track_list(c))
        return -1;
    // The count is capped at the array's capacity because the loop reads mDisplayList directly.
    const int count = std::min(BRWS_GetDisplayListCount(), BRWS_LIST_CAPACITY);
    // The search skips the folders at the front, but the returned index still counts them: with 3
    // folders and the song as the second file, the result is 4.
    for (int i = std::max(BRWS_get_folder_num(), 0); i < count; i++)
        if (item_at(i) == db_index)
            return i;
    return -1;
}

// Tells whether a row can be opened: 1 if so, -1 when its file is missing from the storage, and -2
// when the row gives no file to check. Favourites answer -2 throughout.
int EtcBrwCheckFileValid(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const int index = fsc2::arg_int(argv[0]);
    const int c = category();
    if (c == BRWS_CATEGORY_FAVORITE)
        return -2;
    int db_index = 0;
    if (is_folder_or_track_list(c)) {
        if (!in_current_list(index))
            return -2;
        // Track list rows are accepted without looking for the file on the storage.
        if (c == BRWS_CATEGORY_TRACK_LIST)
            return 1;
        db_index = item_at(index);
        if (DB_info_is_invalid_index(db_index) != 0)
            return -2;
        if (DB_info_get_ext_info(db_index) == EXT_INFO_FOLDER)
            return 1;
    } else {
        if (!in_tag_list(index))
            return -2;
        // Only a list of tracks has a file behind each row; groups such as artists or albums count
        // as present.
        if (tdb_list_get_list_type() != TDB_TYPE_TRACK)
            return 1;
        if (tdb_list_get_file_db_id_by_index(index, &db_index) != 1 || DB_info_is_invalid_index(db_index) != 0)
            return -2;
    }
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) < 0)
        return -2;
    // The database path is turned into a device path first. F_OK asks only whether the file
    // exists, not whether it can be read or played.
    return ::access(kq_device_path(path).c_str(), F_OK) == 0 ? 1 : -1;
}

int EtcBrwCueListPopupString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    const int index = fsc2::arg_int(argv[0]);
    if (category() != BRWS_CATEGORY_TRACK_LIST || !in_current_list(index))
        return -1;
    const int db_index = item_at(index);
    if (DB_is_CUE_db_index(db_index) == 0)
        return -1;
    char text[TLIST_TEXT_BYTES];
    char path[TLIST_PATH_BYTES];
    const char* form = nullptr;
    // An entry of one kind is described by its track file and the other by the CUE or SACD image
    // it belongs to. Text and path have to come from the same family of calls, and the form is
    // chosen to match.
    if (KQ_CUE_info_get_is_tentry(db_index) == 1) {
        if (KQ_CUE_info_get_tentry_list_string(db_index, text) != 0 || KQ_CUE_info_get_tentry_filepath(db_index, path) != 0)
            return -1;
        form = "%s\n[Track File : %s]";
    } else {
        if (KQ_CUE_info_get_tlist_list_string(db_index, text) != 0 || KQ_CUE_info_get_tlist_filepath(db_index, path) != 0)
            return -1;
        form = KQ_CUE_info_get_tlist_type(db_index) == TLIST_KIND_SACD ? "%s\n[SACD ISO File : %s]" : "%s\n[CUE File : %s]";
    }
    char shown[KQ_PATH_BYTES];
    if (!display_path(FDB_get_storage_type_from_db_index(db_index), path, shown, sizeof shown))
        return -1;
    // Twice the popup's limit, so that the cut the movie sees is the one made by cut_text. If
    // snprintf itself truncates, at 4095 bytes and perhaps inside a character, cut_text still
    // shortens the result to 2047 bytes or less at a character's start.
    char popup[POPUP_TEXT_BYTES * 2];
    std::snprintf(popup, sizeof popup, form, text, shown);
    fsc2::set_text(argv[1], cut_text(popup, POPUP_TEXT_BYTES).c_str());
    return 1;
}

// ---- Deleting ----

int EtcBrwDeleteAll(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    // Starts as failed, so a category that has no deletion reports "1" and returns -1.
    bool failed = true;
    int result = -1;
    {
        // The inner scope ends the hold before the movie's variable is set.
        deleting_hold hold;
        const int c = category();
        if (c == BRWS_CATEGORY_FAVORITE) {
            result = tdb_list_delete_all();
            failed = result < 0;
        } else if (c == BRWS_CATEGORY_FOLDER) {
            // The folder view is emptied by selecting all its rows: a list of 3 becomes the
            // positions 0, 1, 2. A negative count is raised to 0 because it would turn into a huge
            // size.
            std::vector<int> positions(static_cast<size_t>(std::max(BRWS_GetDisplayListCount(), 0)));
            std::iota(positions.begin(), positions.end(), 0);
            result = delete_from_folder_view(positions, &failed);
        }
    }
    fsc2::set_text(argv[1], failed ? "1" : "0");
    return result;
}

int EtcBrwDeleteSelection(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 4))
        return -1;
    bool failed = true;
    int result = -1;
    {
        deleting_hold hold;
        std::vector<int> indexes;
        const int count = fsc2::arg_int(argv[2]);
        // The list must parse completely before anything is deleted; otherwise the result is -1
        // and the variable gets "1".
        if (fsc2_parse_index_list(argv[1], count, &indexes) == 0) {
            const int c = category();
            if (c == BRWS_CATEGORY_FAVORITE) {
                result = tdb_list_delete_index_list(count, indexes.data());
                failed = result < 0;
            } else if (c == BRWS_CATEGORY_FOLDER) {
                result = delete_from_folder_view(indexes, &failed);
            } else {
                // Nothing is deleted in the other categories: the count comes back, while the
                // variable still gets "1".
                result = count;
            }
        }
    }
    fsc2::set_text(argv[3], failed ? "1" : "0");
    return result;
}

// ---- Favourites ----

int EtcBrwGetFavoriteListSize(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    // Only list number 0 exists here; any other number gives -1.
    return fsc2::arg_int(argv[0]) == 0 ? tdb_favorite_get_group_cnt() : -1;
}

int EtcBrwGetFavoriteListString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 3) || fsc2::arg_int(argv[0]) != 0)
        return -1;
    const char* name = nullptr;
    // An index without a name still succeeds with a placeholder text, so the movie always has
    // something to show for the row.
    if (tdb_favorite_get_group_name_by_index(fsc2::arg_int(argv[1]), &name) != 1 || name == nullptr)
        name = "#Exception#";
    fsc2::set_text(argv[2], name);
    return 1;
}

int EtcBrwAddFavoriteGroup(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const int result = tdb_favorite_add_group(argv[0]);
    // Checked before the general test so that the movie can tell a name already in use (-2) from
    // other failures (-1).
    if (result == TDB_NAME_EXISTS)
        return FAVORITE_NAME_EXISTS;
    return result < 0 ? -1 : result;
}

int EtcBrwChangeFavoriteGroupName(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    const int result = tdb_favorite_change_group_name(fsc2::arg_int(argv[0]), argv[1]);
    if (result == TDB_NAME_EXISTS)
        return FAVORITE_NAME_EXISTS;
    return result < 0 ? -1 : result;
}

int EtcBrwMoveFavoriteEntry(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 3))
        return -1;
    // Both arguments are positions in the current tag list, so the result depends on which list is
    // open.
    return tdb_list_move_pos(fsc2::arg_int(argv[1]), fsc2::arg_int(argv[2])) == 1 ? 1 : -1;
}

int EtcBrwAddFavoriteSong(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 3))
        return -1;
    const int group = fsc2::arg_int(argv[0]);
    const int count = fsc2::arg_int(argv[2]);
    std::vector<int> indexes;
    if (fsc2_parse_index_list(argv[1], count, &indexes) != 0)
        return -1;
    const int c = category();
    // Songs cannot be added to a group from within the favourites view itself.
    if (c == BRWS_CATEGORY_FAVORITE)
        return -1;
    // A tag list's rows are known to the tag database, which takes the row indexes as they are.
    // The folder and track views must first have theirs turned into db_index values.
    if (is_tag_category(c))
        return favorite_result(tdb_list_add_index_list_to_favorite(group, count, indexes.data()));
    std::vector<int> songs(SELECTION_CAPACITY);
    const int n = BRWS_get_db_index_arr_from_ui_index_arr(count, indexes.data(), SELECTION_CAPACITY, songs.data(), 0);
    if (n <= 0)
        return FAVORITE_NOTHING;
    // Passes n and not count, since the number of songs found can differ from the number of rows
    // selected.
    return favorite_result(tdb_favorite_add_file_db_id_list(group, n, songs.data()));
}

int EtcBrwIsFavoriteEntry(int, char**)
{
    int db_index = 0;
    // Without a valid playing song the answer is 0, the same as for a song in no group.
    if (PLIST_get_current_item(0, &db_index, nullptr, nullptr) < 0 || DB_info_is_invalid_index(db_index) != 0)
        return 0;
    return tdb_favorite_get_song_cnt_by_file_db_id(db_index) > 0 ? 1 : 0;
}

// ---- Search ----

int EtcBrwSearchFind(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    tdb_search_info info{};
    // The movie gets the total over all kinds of result; its rows are then read by index through
    // the other search commands.
    return tdb_search_find(argv[0], &info) == 1 ? info.total : -1;
}

int EtcBrwSearchListString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    int kind = 0;
    const char* text = nullptr;
    // The kind is checked against both ends of the known range because it is returned to the
    // movie, shifted down by one: kinds 3 to 7 become 2 to 6.
    if (tdb_search_get_string_by_index(fsc2::arg_int(argv[0]), &kind, &text) != 1 || kind < TDB_SEARCH_FOLDER ||
        kind > TDB_SEARCH_TITLE)
        return -1;
    if (text != nullptr)
        fsc2::set_text(argv[1], text);
    return kind - 1;
}

int EtcBrwSearchListPopupString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    const int row = fsc2::arg_int(argv[0]);
    int kind = 0;
    int id = 0;
    if (tdb_search_get_id_by_index(row, &kind, &id) != 1) {
        kq_db_error("EtcBrwSearchListPopupString", 356, "ret_value != TDB_RETURN_SUCCESS \n");
        return -1;
    }
    // For files and folders the id is a db_index, so a path can be shown and the result is 1. The
    // other kinds show their own text and return 0.
    if (kind == TDB_SEARCH_FOLDER || kind == TDB_SEARCH_FILE) {
        char path[KQ_PATH_BYTES];
        char shown[KQ_PATH_BYTES];
        if (DB_info_get_filepath(id, path) < 0 ||
            !display_path(FDB_get_storage_type_from_db_index(id), path, shown, sizeof shown))
            return -1;
        fsc2::set_text(argv[1], shown);
        return 1;
    }
    const char* text = nullptr;
    if (tdb_search_get_string_by_index(row, &kind, &text) == 1 && text != nullptr)
        fsc2::set_text(argv[1], text);
    return 0;
}

// Opens the browser at a search result. Files and folders open the folder view and are looked up
// there by db_index; the other kinds open a tag list, where the id itself is the row.
int EtcBrwSearchNextStage(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int kind = 0;
    int id = 0;
    if (tdb_search_get_id_by_index(fsc2::arg_int(argv[0]), &kind, &id) != 1 || kind < 0 || id < 0)
        return search_next_stage_error(412, "ret_value != TDB_RETURN_SUCCESS");
    // BRWS_set_next_stage needs a buffer for its reply, but this command has no variable for it
    // and drops the text.
    char reply[REPLY_BYTES] = {};
    if (kind == TDB_SEARCH_FOLDER || kind == TDB_SEARCH_FILE) {
        // These ids are refused before the folder view is initialised, so the browser stays where
        // it was.
        if (DB_info_is_invalid_index(id) != 0 || id == 1 || id == DB_SD_OFFSET + 1)
            return search_next_stage_error(453, "DB_info_is_invalid_index(ori_idx) != 1 ");
        // The folder view on the folder that holds the result, entered at it.
        const int count = UI_BRW_noTagDB_Initialize_M1(0, id);
        if (count <= 0)
            return search_next_stage_error(447, "ret_value <= 0");
        // A result too deep for the steps falls back to the all-tracks list,
        // which does not hold it.
        for (int i = 0; category() == BRWS_CATEGORY_FOLDER && i < count && i < BRWS_LIST_CAPACITY; i++)
            if (brws_info_p->mDisplayList[i] == id)
                return BRWS_set_next_stage(i, reply, 0);
        // Reached when the list does not hold the result or the category is no longer the folder
        // view. The browser has already moved by then.
        return search_next_stage_error(439, "ori_ui_index >= ret_value");
    }
    for (const search_list_row& r : kSearchLists) {
        if (r.kind != kind)
            continue;
        const int count = enter_tag_category(r.mode);
        if (count < 0)
            return search_next_stage_error(491, "ret_value < 0");
        // Set only after the list was entered, so a failed entry leaves the category alone.
        MTPUI_SetCurrentCategory(r.mode);
        // Negative ids were refused at the start, so this completes the range check of 0 to count
        // - 1 before the id is used as a row.
        if (id >= count)
            return -1;
        return BRWS_set_next_stage(id, reply, 0);
    }
    return -1;
}

int EtcBrwSearchSaveInfo(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    brws_etc_info& saved = *brws_etc_info_p;
    const std::string text = cut_text(argv[0], sizeof saved.search_text);
    // cut_text leaves at most one byte less than the array's size, so the text and its NUL fit.
    std::memcpy(saved.search_text, text.c_str(), text.size() + 1);
    saved.search_value = fsc2::arg_int(argv[1]);
    return 0;
}

int EtcBrwSearchLoadInfo(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    const brws_etc_info& saved = *brws_etc_info_p;
    // An empty text or a negative value means there is nothing to restore, and the variable is
    // left alone. Loading does not clear what was saved, so it can be repeated.
    if (saved.search_value < 0 || saved.search_text[0] == '\0')
        return -1;
    fsc2::set_text(argv[0], cut_text(saved.search_text, sizeof saved.search_text).c_str());
    return saved.search_value;
}

// ---- Keypad ----

int EtcKpdSetLanguage(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return multi_lang_init(fsc2::arg_int(argv[0]));
}

int EtcKpdDeinit(int, char**) { return multi_lang_deinit(); }

int EtcKpdChnMatchString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    // The search writes into the buffer registered with it: this call's own,
    // withdrawn again so that the keypad keeps no pointer to it.
    candidate_list list(CANDIDATE_BYTES);
    multi_lang_set_common_buffer(list.data(), CANDIDATE_BYTES);
    char* candidates = nullptr;
    // The candidates may point into the registered buffer, so they have to be copied into the
    // variable before the buffer is withdrawn and freed.
    const int count = multi_lang_match_chn(argv[0], &candidates);
    if (count > 0 && candidates != nullptr)
        fsc2::set_text(argv[1], candidates);
    // Any new early return after the registration must also pass through this call, or the keypad
    // would keep a pointer to freed memory.
    multi_lang_set_common_buffer(nullptr, 0);
    return count;
}

int EtcKpdJpnInsertChar(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    // The length is counted in bytes, so a single ASCII character is accepted. A kana, three bytes
    // in UTF-8, is refused, as is an empty string.
    if (std::strlen(argv[0]) != 1) {
        kq_db_error("EtcKpdJpnInsertChar", 1281, "strlen(inputStringArray[0]) != 1\n");
        return -1;
    }
    // Room for the one converted unit and a zero after it, which ends the text for the append
    // call.
    uint16_t typed[2] = {};
    multi_lang_UTF8_to_UTF16(argv[0], 1, typed);
    if (multi_lang_hiragana_QueryAppendUTF16(typed) < 0) {
        kq_db_error("EtcKpdJpnInsertChar", 1274, "multi_lang_hiragana_QueryAppendUTF16() \n");
        return -1;
    }
    return japanese_candidates(argv[1]);
}

int EtcKpdJpnDeleteChar(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    // The result is not checked: candidates are then asked for whatever input remains, and the
    // variable keeps its old text when there are none.
    multi_lang_hiragana_QueryPopBack();
    return japanese_candidates(argv[0]);
}

int EtcKpdJpnGetInputString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    char input[INPUT_TEXT_BYTES] = {};
    const int result = multi_lang_hiragana_get_input_string(input, INPUT_TEXT_BYTES);
    // Set even when the call fails; the buffer starts zeroed, so the movie gets an empty text if
    // nothing was written.
    fsc2::set_text(argv[0], input);
    return result == 0 ? 0 : -1;
}

int EtcKpdJpnClearInputString(int, char**)
{
    multi_lang_hiragana_clear_input_string();
    return 0;
}
