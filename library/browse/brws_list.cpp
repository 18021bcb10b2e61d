// The browser's rows and titles for the library screens, the rows' play
// status, and the music files below a selection.
#include "library/browse/brws_list.h"

#include "library/browse/brws.h"
#include "library/browse/brws_internal.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"
#include "text/screen/ui_string.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Rows are built in this buffer, titles and second lines in the one below. The functions return
// pointers into them, so a text holds until the next one is built in the same buffer; a caller
// that needs it longer must copy it.
char str_for_extl_use_List[BRWS_STRING_BYTES];
char str_for_extl_use2_List[BRWS_STRING_BYTES];

namespace {

// UI strings the lists show.
constexpr int L_NoFavorite = 18;
constexpr int L_Unknown = 25;
constexpr int L_NoFile = 32;

constexpr const char* kException = "#Exception#";
constexpr const char* kSingleLineException = "##Excetpion##";

brws_info_st& state() { return *brws_info_p; }

// The longest prefix of text within `room` bytes that ends on a whole UTF-8
// character.
size_t fitting_length(const char* text, size_t room)
{
    size_t length = std::strlen(text);
    if (length <= room)
        return length;
    // The text is longer than room, so text[length] is a real byte. Stepping back while it is a
    // continuation byte (10xxxxxx) drops a split character whole: for 61 C3 A9 and room 2, text[2]
    // is A9, so the length becomes 1, where C3 begins a character and the loop stops.
    length = room;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        length--;
    return length;
}

// Copies text into a list buffer, cut to fit; the buffer. Text may lie in it.
char* copy_into(char* buffer, const char* text)
{
    // One byte is kept for the NUL. The text must not be null, which is why callers put "" or a
    // placeholder in its place first.
    const size_t length = fitting_length(text, BRWS_STRING_BYTES - 1);
    std::memmove(buffer, text, length);
    buffer[length] = '\0';
    return buffer;
}

// Three bytes are reserved for the two brackets and the NUL. "Jazz" gives '[' at 0, the name at 1
// to 4, ']' at 5 and the NUL at 6. A null buffer or text gives null.
char* enclose(char* buffer, const char* text, char open, char close)
{
    if (buffer == nullptr || text == nullptr)
        return nullptr;
    const size_t length = fitting_length(text, BRWS_STRING_BYTES - 3);
    // The text is moved before the opening bracket is written, because it may already lie in this
    // buffer and the bracket would overwrite its first byte.
    std::memmove(buffer + 1, text, length);
    buffer[0] = open;
    buffer[length + 1] = close;
    buffer[length + 2] = '\0';
    return buffer;
}

const char* ui_text(int id) { return ui_string_get_string_utf8(id); }

// Album mode shows a tag list too but is not counted here; row_text tests for it separately.
bool is_tag_list() { return slBrowserMode == BRWS_MODE_DEFAULT && BRWS_is_tag_category(state().mCategory) != 0; }

// A row of a non-empty tag list into the row buffer (and the second line
// into the second buffer); the kind of list. No text outside the list.
int tag_row(int position, const char** text, const char** second_line)
{
    // The text pointer stays null for a bad position, which the callers of row_text turn into an
    // exception text.
    if (position < 0 || position >= tdb_list_get_cnt())
        return -1;
    const char* row = nullptr;
    const char* second = nullptr;
    const int kind = tdb_list_get_string_by_index(position, &row, second_line != nullptr ? &second : nullptr);
    *text = copy_into(str_for_extl_use_List, row != nullptr ? row : "");
    if (second_line != nullptr)
        *second_line = copy_into(str_for_extl_use2_List, second != nullptr ? second : "");
    return kind;
}

// The row's text, or null; single_line: the form without a second line.
const char* row_text(int position, int* type, const char** second_line, bool single_line)
{
    const char* text = nullptr;
    // Set before the branches, so that album rows, folder rows and track-list rows leave an empty
    // second line rather than an unset pointer.
    if (second_line != nullptr)
        *second_line = "";
    if (slBrowserMode == BRWS_MODE_ALBUM) {
        if (tdb_list_get_cnt() > 0) {
            *type = tag_row(position, &text, nullptr) >= 0 ? BRWS_TYPE_MUSIC : BRWS_TYPE_NOTHING;
        } else {
            *type = BRWS_TYPE_NOTHING;
            text = copy_into(str_for_extl_use_List, ui_text(L_NoFile));
        }
    } else if (is_tag_list()) {
        if (tdb_list_get_cnt() > 0) {
            // A negative kind means that the position has no row. Tracks and favourite songs are
            // shown as music, the other kinds as nodes.
            const int kind = tag_row(position, &text, second_line);
            *type = kind < 0                                                     ? BRWS_TYPE_NOTHING
                    : kind == TDB_TYPE_TRACK || kind == TDB_TYPE_FAVORITE_SONG ? BRWS_TYPE_MUSIC
                                                                                 : BRWS_TYPE_TAG_NODE;
        } else {
            *type = BRWS_TYPE_NOTHING;
            // The favourites have an empty-list text of their own in the two-line form; the
            // single-line form shows the general one there as well.
            const int id = state().mCategory == BRWS_CATEGORY_FAVORITE && !single_line ? L_NoFavorite : L_NoFile;
            text = copy_into(str_for_extl_use_List, ui_text(id));
            if (second_line != nullptr)
                *second_line = copy_into(str_for_extl_use2_List, text);
        }
    } else {
        text = UI_BRW_GetListString(position, type);
    }
    return text;
}

// The state of the track list behind a list entry (0 playable).
int list_state(int list_db_index)
{
    const int storage = FDB_get_storage_type_from_db_index(list_db_index);
    return KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(
        storage, KQ_CUE_info_get_cue_file_index_from_db_index(list_db_index));
}

// A folder's place in a depth-first walk.
struct walk_frame {
    int folder;    // db_index
    int next_sub;  // db_index of the next sub-folder to visit, 0 when done
};

// The db_index of a local index on the storage of another db_index; 0 for none.
int on_same_storage(int db_index, int local)
{
    // Links between entries hold indexes local to their storage, so the offset must be added
    // before brws_entry can use them. With an offset of 1000, local 7 becomes 1007; local 0 stays
    // 0 and so still marks the end of a chain.
    return local > 0 ? local + FDB_get_db_offset_from_storage_type(FDB_get_storage_type_from_db_index(db_index)) : 0;
}

// Deleted entries are not skipped here: their link still leads on to the live ones behind them, so
// callers test each entry themselves.
int chain_next(int db_index)
{
    const entry_info* e = brws_entry(db_index);
    return e != nullptr ? on_same_storage(db_index, e->next) : 0;
}

// Null for a deleted folder makes both first_sub functions return 0, so that a walk finds nothing
// below it.
const entry_info* live_folder(int db_index)
{
    const entry_info* e = brws_entry(db_index);
    return e != nullptr && e->ext_info == EXT_INFO_FOLDER && e->is_deleted == 0 ? e : nullptr;
}

int first_sub_dir(int folder)
{
    const entry_info* e = live_folder(folder);
    return e != nullptr ? on_same_storage(folder, e->dir.first_sub_dir) : 0;
}

int first_sub_file(int folder)
{
    const entry_info* e = live_folder(folder);
    return e != nullptr ? on_same_storage(folder, e->dir.first_sub_file) : 0;
}

// The next live sub-folder at or after db_index along a folder's chain; 0 at
// its end.
int live_sub_folder_from(int db_index)
{
    // The step limit ends the search even if the links form a loop.
    for (int steps = 0; db_index > 0 && steps < DB_ENTRY_CAPACITY; steps++) {
        const entry_info* e = brws_entry(db_index);
        if (e == nullptr || e->ext_info != EXT_INFO_FOLDER)
            return 0;
        if (e->is_deleted == 0)
            return db_index;
        db_index = chain_next(db_index);
    }
    return 0;
}

// Judged from the database entry alone; the walks below also ask brws_exists_on_storage, since a
// file may be gone while its entry is still live.
bool is_live_music(int db_index)
{
    const entry_info* e = brws_entry(db_index);
    return e != nullptr && e->is_deleted == 0 && DB_info_get_brws_type_from_ext(e->ext_info) == BRWS_TYPE_MUSIC;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kinds, counts and titles

int BRWS_get_type()
{
    // 0 for the folder category, -1 for the favourites, and 1 for everything else, track lists and
    // album mode included.
    if (slBrowserMode == BRWS_MODE_ALBUM)
        return 1;
    const int category = state().mCategory;
    return category == BRWS_CATEGORY_FOLDER ? 0 : category == BRWS_CATEGORY_FAVORITE ? -1 : 1;
}

int BRWS_get_folder_num() { return state().mFolderNum; }

int BRWS_get_cur_index(int application_mode)
{
    (void)application_mode;
    if (slBrowserMode == BRWS_MODE_ALBUM)
        return 0;
    // Tag lists keep their cursor in the tag database, the browser's own lists in mSelectItem of
    // the current step. A negative value, meaning no selection, is given as row 0.
    const int index = is_tag_list() ? tdb_list_get_cur_index() : state().mSelectItem[brws_step()];
    return index < 0 ? 0 : index;
}

const char* UI_BRW_GetCategoryString(int category)
{
    int id = L_Unknown;
    if (category >= 0 && category < BRWS_CATEGORY_COUNT)
        id = brws_category_table[category].title_string;
    else
        DB_ERROR("invalid case\n");
    return copy_into(str_for_extl_use2_List, ui_text(id));
}

const char* UI_BRW_GetTitleString()
{
    // The first step is named by its category, deeper steps by what was entered. A null result is
    // left to BRWS_get_title_string, which replaces it; a folder whose name cannot be read gives
    // an empty title instead.
    const brws_info_st& b = state();
    if (b.mStep <= 1)
        return UI_BRW_GetCategoryString(b.mCategory);
    if (b.mCategory == BRWS_CATEGORY_FOLDER) {
        const int folder = b.mCurrListParentFolderDB;
        const char* name = DB_info_is_invalid_index(folder) == 0 ? DB_info_get_filename_ptr(folder) : nullptr;
        if (name == nullptr) {
            brws_note(__func__, "**ERROR** DB_info_get_filename");
            return copy_into(str_for_extl_use2_List, "");
        }
        // A storage's root folder has the name "/", which says nothing on screen, so the storage's
        // own name is shown.
        if (std::strcmp(name, "/") == 0)
            name = FDB_get_storage_type_from_db_index(folder) == STORAGE_EXTL ? STORAGE_NAME_EXTL : STORAGE_NAME_INTL0;
        return copy_into(str_for_extl_use2_List, name);
    }
    if (b.mCategory == BRWS_CATEGORY_TRACK_LIST) {
        char text[TLIST_TEXT_BYTES];
        // At step 2 of the track lists the parent field holds the db_index of the opened list. An
        // index that belongs to a track has no list title and falls through to the unknown text.
        if (KQ_CUE_info_get_is_tentry(b.mCurrListParentFolderDB) == 0 &&
            KQ_CUE_info_get_tlist_list_string(b.mCurrListParentFolderDB, text) == 0)
            return copy_into(str_for_extl_use2_List, text);
        return copy_into(str_for_extl_use2_List, ui_text(L_Unknown));
    }
    if (BRWS_is_tag_category(b.mCategory) != 0) {
        // Deeper steps of the tag lists are named by the tag database.
        const char* title = tdb_list_get_title_string();
        return title != nullptr ? copy_into(str_for_extl_use2_List, title) : nullptr;
    }
    // Categories 0 and 6 and the tag categories have returned by now, so this is reached for a
    // code outside the table.
    return nullptr;
}

int BRWS_get_title_string(int unused, const char** text)
{
    (void)unused;
    const char* title = nullptr;
    // The depth is asked of the tag database, not of mStep. At its first step the title comes from
    // the category like that of the other lists.
    if (is_tag_list() && tdb_list_get_step() > 1) {
        title = tdb_list_get_title_string();
        if (title != nullptr)
            title = copy_into(str_for_extl_use2_List, title);
    } else {
        title = UI_BRW_GetTitleString();
    }
    if (title == nullptr) {
        DB_ERROR("exception\n");
        title = copy_into(str_for_extl_use2_List, kException);
    }
    if (text != nullptr)
        *text = title;
    // The result is 0 on failure too: the caller sees the exception text as the title, not an
    // error code.
    return 0;
}

// ---------------------------------------------------------------------------
// Rows

const char* UI_BRW_GetListString(int position, int* type)
{
    const brws_info_st& b = state();
    int unused = 0;
    if (type == nullptr)
        type = &unused;
    // Step 0 means that no list was opened yet, so neither the count nor mDisplayList says
    // anything about the row.
    if (b.mStep == 0) {
        DB_ERROR("error condition\n");
        *type = BRWS_TYPE_NOTHING;
        return copy_into(str_for_extl_use_List, ui_text(L_Unknown));
    }
    const int count = brws_current_count();
    // An empty list has one placeholder row, whatever position is asked for. It must be handled
    // before the range check, which would refuse position 0 as well.
    if (count == 0) {
        *type = BRWS_TYPE_NOTHING;
        const char* none = ui_text(L_NoFile);
        return copy_into(str_for_extl_use_List, none != nullptr && none[0] != '\0' ? none : kSingleLineException);
    }
    // A position from a movie command may be anything: outside the list there is no row.
    if (brws_in_current_list(position) == 0) {
        *type = BRWS_TYPE_NOTHING;
        return nullptr;
    }
    const int db_index = b.mDisplayList[position];
    if (b.mCategory == BRWS_CATEGORY_FOLDER) {
        // The storages are named by their row, 0 internal and 1 external, not by the db_index
        // found there.
        if (b.mStep == 1) {
            *type = BRWS_TYPE_FOLDER;
            const char* name = position == 0 ? STORAGE_NAME_INTL0 : position == 1 ? STORAGE_NAME_EXTL : ui_text(L_Unknown);
            return BRWS_EncloseSquareBracket(str_for_extl_use_List, name);
        }
        *type = DB_info_get_brws_type_from_db_index(db_index);
        const char* name = DB_info_get_filename_ptr(db_index);
        if (name == nullptr) {
            DB_ERROR("DB_info_get_filename\n");
            return copy_into(str_for_extl_use_List, "");
        }
        if (*type == BRWS_TYPE_FOLDER)
            return BRWS_EncloseSquareBracket(str_for_extl_use_List, name);
        // Square brackets mark what opens as a folder, so a file name is copied bare.
        return copy_into(str_for_extl_use_List, name);
    }
    if (b.mCategory == BRWS_CATEGORY_TRACK_LIST) {
        char text[TLIST_TEXT_BYTES];
        // Step 1 accepts 0 (a list) and step 2 accepts 1 (a track). A result other than these two
        // is refused at both steps and shown as an unknown row of type nothing.
        const int is_track = KQ_CUE_info_get_is_tentry(db_index);
        if (b.mStep == 1) {
            if (is_track != 0) {
                *type = BRWS_TYPE_NOTHING;
                return copy_into(str_for_extl_use_List, ui_text(L_Unknown));
            }
            *type = BRWS_TYPE_FOLDER;
            if (KQ_CUE_info_get_tlist_list_string(db_index, text) == 0)
                return BRWS_EncloseSquareBracket(str_for_extl_use_List, text);
            return BRWS_EncloseSquareBracket(str_for_extl_use_List, ui_text(L_Unknown));
        }
        if (is_track != 1) {
            *type = BRWS_TYPE_NOTHING;
            return copy_into(str_for_extl_use_List, ui_text(L_Unknown));
        }
        *type = BRWS_TYPE_MUSIC;
        if (KQ_CUE_info_get_tentry_list_string(db_index, text) == 0)
            return copy_into(str_for_extl_use_List, text);
        return copy_into(str_for_extl_use_List, ui_text(L_Unknown));
    }
    // Tag categories have no row here; in default mode row_text takes them from the tag database
    // before calling this function.
    return nullptr;
}

int BRWS_get_list_string_M1(int position, int application_mode, int* type, const char** text, const char** second_line)
{
    (void)application_mode;
    int unused = 0;
    const char* row = row_text(position, type != nullptr ? type : &unused, second_line, false);
    // The UI gets a text in any case, so a missing row shows as the exception text and the result
    // stays 0.
    if (row == nullptr) {
        DB_ERROR("exception\n");
        row = copy_into(str_for_extl_use_List, kException);
    }
    if (text != nullptr)
        *text = row;
    return 0;
}

int BRWS_get_list_string_M1_CUE(int position, int application_mode, int* type, const char** text, char* status)
{
    BRWS_get_list_string_M1(position, application_mode, type, text, nullptr);
    const brws_info_st& b = state();
    // The row itself is already filled in. *status keeps the caller's value when no case below
    // applies, so the caller must set it beforehand.
    if (status == nullptr || slBrowserMode != BRWS_MODE_DEFAULT || brws_in_current_list(position) == 0)
        return 0;
    const int db_index = b.mDisplayList[position];
    // The digits come in pairs, the even one for usable and the odd one for not: 0 and 1 for the
    // rows of the track-list category, 2 and 3 for a play-list file in a folder, 4 and 5 for
    // another entry that a track list is found for. An entry without a track list sets nothing.
    if (b.mCategory == BRWS_CATEGORY_FOLDER) {
        if (DB_info_get_brws_type_from_db_index(db_index) != BRWS_TYPE_PLAY_LIST_FILE) {
            const int list = KQ_CUE_get_cuedb_index_by_fdb_index(db_index);
            if (list > 0)
                *status = list_state(list) != TLIST_STATE_USABLE ? '5' : '4';
            return 0;
        }
        char path[KQ_PATH_BYTES];
        // A play-list file is looked up by its path; if the path cannot be had, the 0 counts as no
        // list and *status is left alone.
        const int list = DB_info_get_filepath(db_index, path) == 0 ? KQ_CUE_info_get_cuedb_index_from_cue_filepath(path) : 0;
        if (list > 0)
            *status = list_state(list) != TLIST_STATE_USABLE ? '3' : '2';
    } else if (b.mCategory == BRWS_CATEGORY_TRACK_LIST) {
        const int is_track = KQ_CUE_info_get_is_tentry(db_index);
        if (is_track == 0)
            *status = list_state(db_index) != TLIST_STATE_USABLE ? '1' : '0';
        else if (is_track == 1)
            *status = KQ_CUE_info_get_track_file_not_exist(db_index) == 1 ? '1' : '0';
    }
    return 0;
}

int BRWS_get_list_string(int position, int application_mode, int* type, const char** text)
{
    (void)application_mode;
    int unused = 0;
    // Uses the single-line form: no second line is built, so the second buffer keeps its title.
    const char* row = row_text(position, type != nullptr ? type : &unused, nullptr, true);
    if (row == nullptr)
        row = copy_into(str_for_extl_use_List, kSingleLineException);
    if (text != nullptr)
        *text = row;
    return 0;
}

const char* MTPUI_GetCurrentString(int category, int position)
{
    // Gives 0 outside the list and for the tag categories. Unlike the row functions above, this
    // one then returns null instead of a placeholder, so callers must test the result.
    const int db_index = MTPUI_GetDisplayFileRealIndex_internal(position, category);
    if (db_index == 0)
        return nullptr;
    const char* name = DB_info_get_filename_ptr(db_index);
    if (name == nullptr)
        return nullptr;
    if (category == BRWS_CATEGORY_FOLDER && DB_info_get_ext_info(db_index) == EXT_INFO_FOLDER)
        return BRWS_EncloseSquareBracket(str_for_extl_use_List, name);
    return copy_into(str_for_extl_use_List, name);
}

char* BRWS_EncloseSquareBracket(char* buffer, const char* text) { return enclose(buffer, text, '[', ']'); }
char* BRWS_EncloseAngleBracket(char* buffer, const char* text) { return enclose(buffer, text, '<', '>'); }

// ---------------------------------------------------------------------------
// Music files below a selection

int BRWS_get_have_file(int folder_db_index)
{
    // -1 means not a folder, 0 no music found. The deleted flag is not tested here, but a deleted
    // folder yields no children and so ends in 0.
    const entry_info* folder = brws_entry(folder_db_index);
    if (folder == nullptr || folder->ext_info != EXT_INFO_FOLDER)
        return -1;
    // Any order will do: the first existing music file answers.
    std::vector<int> pending{folder_db_index};
    // The limit on visited folders ends the walk even if damaged links lead back to a folder
    // already seen.
    for (size_t visited = 0; !pending.empty() && visited < 2u * DB_ENTRY_CAPACITY; visited++) {
        const int f = pending.back();
        pending.pop_back();
        for (int file = first_sub_file(f), steps = 0; file > 0 && steps < DB_ENTRY_CAPACITY;
             file = chain_next(file), steps++)
            if (is_live_music(file) && brws_exists_on_storage(file) != 0)
                return 1;
        for (int sub = live_sub_folder_from(first_sub_dir(f)), steps = 0; sub > 0 && steps < DB_ENTRY_CAPACITY;
             sub = live_sub_folder_from(chain_next(sub)), steps++)
            pending.push_back(sub);
    }
    return 0;
}

int BRWS_get_file_indexs_from_folder_index(int folder_db_index, int max, int* count, int* array, int with_folders)
{
    // *count is both input and output: entries are appended behind those already there, so one
    // array can gather several folders. An array that is already full is refused at once.
    if (count == nullptr || array == nullptr || *count >= max)
        return -1;
    // The recursion of a depth-first walk on a stack of its own, so that a
    // deep tree costs no call depth. A folder whose addition fails ends its
    // own walk; its parent goes on, and only the top folder's end is the result.
    std::vector<walk_frame> stack;
    auto enter = [&](int folder) {
        if (*count >= max)
            return false;
        // The folder is listed ahead of its contents. One missing on the storage is left out of
        // the array, but its entries are still walked.
        if (with_folders == 1 && brws_exists_on_storage(folder) != 0)
            array[(*count)++] = folder;
        stack.push_back({folder, live_sub_folder_from(first_sub_dir(folder))});
        return true;
    };
    if (!enter(folder_db_index))
        return -1;
    size_t visited = 0;
    // A folder costs two rounds, one to enter it and one to take its files and leave, so four
    // times the capacity is room enough for a sound tree and still stops a looping one.
    while (!stack.empty() && visited++ < 4u * DB_ENTRY_CAPACITY) {
        walk_frame& top = stack.back();
        if (top.next_sub > 0) {
            const int sub = top.next_sub;
            // The parent must move on to its next sub-folder before enter runs: enter pushes onto
            // the vector, which may move its storage and leave top dangling. For the same reason
            // top is not used again in this round.
            top.next_sub = live_sub_folder_from(chain_next(sub));
            enter(sub);
            continue;
        }
        bool failed = false;
        // A folder's own files follow those of its sub-folders. Folder 10 holding file 21 and
        // sub-folder 11, which holds file 20, gives 10, 11, 20, 21 with folders included.
        for (int file = first_sub_file(top.folder), steps = 0; file > 0 && steps < DB_ENTRY_CAPACITY;
             file = chain_next(file), steps++) {
            if (!is_live_music(file) || brws_exists_on_storage(file) == 0)
                continue;
            // A full array is a failure only once another file needs a place. In the example above
            // a max of 3 is used up by 10, 11 and 20, so file 21 fails and the result is -1, with
            // the three entries left in the array.
            if (*count >= max) {
                failed = true;
                break;
            }
            array[(*count)++] = file;
        }
        stack.pop_back();
        if (stack.empty())
            return failed ? -1 : 1;
    }
    // An emptied stack returns inside the loop, so this line is reached when the round limit ended
    // the walk.
    return 1;
}

int BRWS_get_db_index_arr_from_ui_index(int position, int max, int* count, int* array, int with_list_files)
{
    if (count == nullptr || array == nullptr || brws_in_current_list(position) == 0 || *count >= max)
        return -1;
    const int db_index = MTPUI_GetDisplayFileRealIndex(position);
    // Folders come first in the list, so the position alone tells them from files. The flag is
    // passed on as with_folders: the value 1 adds play-list files chosen directly, and for a
    // chosen folder the folders themselves.
    if (position < state().mFolderNum)
        return BRWS_get_file_indexs_from_folder_index(db_index, max, count, array, with_list_files) < 0 ? -1 : 1;
    const int type = DB_info_get_brws_type_from_db_index(db_index);
    if (type == BRWS_TYPE_MUSIC || (with_list_files == 1 && type == BRWS_TYPE_PLAY_LIST_FILE))
        array[(*count)++] = db_index;
    // Another kind of file, such as an image, adds nothing and is still a success.
    return 1;
}

int BRWS_get_db_index_arr_from_ui_index_arr(int n, const int* positions, int max, int* array, int with_list_files)
{
    // An empty selection is answered before the pointers are tested, so null arrays are accepted
    // with it.
    if (n < 1)
        return 0;
    if (positions == nullptr || array == nullptr)
        return -1;
    int count = 0;
    // The positions share one count, and a position given twice is added twice. One bad position,
    // or an array already full when the next is reached, ends the call with -1: with max 2 and two
    // files taken, a third position fails even if it would add nothing.
    for (int i = 0; i < n; i++)
        if (BRWS_get_db_index_arr_from_ui_index(positions[i], max, &count, array, with_list_files) < 0)
            return -1;
    return count;
}
