// The recently-played record (the last track, its play list's scope, the
// browser category, the favourite group, the resume point, and a virtual
// track's place in its list) and the saved search, with their files.
//
// Each file is saved through the settings store's whole-file replace (a
// temporary file synced and renamed over it, what a cut save left removed at
// the next start), so that a cut write leaves the last good file; the backup
// of the recently-played file is written even when the main one fails. A
// missing or refused main file falls back to the backup before the defaults.
#include "library/browse/brws.h"

#include "library/browse/brws_internal.h"
#include "library/browse/plist.h"
#include "library/browse/plist_internal.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "system/base/byte_order.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/settings/setting.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kPlayedInfoPath = "/nand2/System/recently_played_info.cfg";
constexpr const char* kPlayedInfoBackupPath = "/nand1/System/recently_played_info.cfg.bk";
constexpr const char* kEtcInfoPath = "/nand2/System/browser_etc_info.cfg";
constexpr char kSignature[9] = "MIRANO 2";
constexpr int kHeaderBytes = static_cast<int>(sizeof(cfg_file_header));

// A stored record: its file's size, payload size and version.
struct cfg_file_kind {
    int file_bytes;
    int payload_bytes;
    int version;
};
constexpr cfg_file_kind kPlayedInfoFile = {.file_bytes = 13320, .payload_bytes = 12320, .version = 3};
constexpr cfg_file_kind kEtcInfoFile = {.file_bytes = 136, .payload_bytes = 36, .version = 1};
static_assert(kPlayedInfoFile.payload_bytes == sizeof(recently_played_info));
static_assert(kEtcInfoFile.payload_bytes == sizeof(brws_etc_info));

constexpr int kFileMissing = -10;
// Track-list entries begin here (entries 0 and 1 are not used).
constexpr int kFirstTrackListIndex = 210007;

recently_played_info played_defaults()
{
    recently_played_info defaults{};
    defaults.favorite_group_id = -1;
    return defaults;
}

brws_etc_info etc_defaults()
{
    brws_etc_info defaults{};
    defaults.search_value = -1;
    return defaults;
}

recently_played_info played_info = played_defaults();
brws_etc_info etc_info = etc_defaults();
std::atomic<int> after_ums_mode_flag{0};

// A loaded text is used as a C string: it ends inside its field.
template <size_t N>
void terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// A file's bytes as one save writes them or one load reads them: each has
// an image of its own, which no other thread writes (the keypad's lists,
// a settings save) between its build and its last write.
using file_image = std::vector<unsigned char>;

// The file image of a record: header, record, zeros.
file_image build_image(const cfg_file_kind& kind, const void* record)
{
    file_image image(static_cast<size_t>(kind.file_bytes), 0);
    std::memcpy(image.data(), kSignature, sizeof kSignature);
    put_le32(image.data() + offsetof(cfg_file_header, payload_size), static_cast<uint32_t>(kind.payload_bytes));
    put_le16(image.data() + offsetof(cfg_file_header, version), static_cast<uint32_t>(kind.version));
    std::memcpy(image.data() + kHeaderBytes, record, static_cast<size_t>(kind.payload_bytes));
    return image;
}

// Reads a file into the image and checks its header: 0 accepted, -1
// refused, kFileMissing.
int read_image(const char* device_path, const cfg_file_kind& kind, file_image& image)
{
    image.assign(static_cast<size_t>(kind.file_bytes), 0);
    const int fd = ::open(kq_device_path(device_path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? kFileMissing : -1;
    int got = 0;
    while (got < kind.file_bytes) {
        const ssize_t n = ::read(fd, image.data() + got, static_cast<size_t>(kind.file_bytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    ::close(fd);
    if (got < kind.file_bytes || std::memcmp(image.data(), kSignature, sizeof kSignature) != 0 ||
        le32(image.data() + offsetof(cfg_file_header, payload_size)) != static_cast<uint32_t>(kind.payload_bytes) ||
        le16(image.data() + offsetof(cfg_file_header, version)) != kind.version)
        return -1;
    return 0;
}

enum class written { done, not_opened, failed };

// The image through the store's replace, without the settings' pause: these
// saves run under the UI tick's lock at USB entry and at tear-down. Never in
// place: the records have no checksum that would refuse a torn file.
written write_whole(const char* device_path, const file_image& image)
{
    switch (setting_SaveBufferNow(device_path, image.data(), static_cast<int>(image.size()))) {
    case 1: return written::done;
    case 0: return written::not_opened;
    default: return written::failed;
    }
}

// 0 written, -1 (with the line of what failed).
int store_one(const char* func, int line, const char* device_path, const file_image& image)
{
    switch (write_whole(device_path, image)) {
    case written::done: return 0;
    case written::not_opened: kq_db_error(func, line, "file pointer error !\n"); return -1;
    case written::failed: kq_db_error(func, line, "fwrite()\n"); return -1;
    }
    return -1;
}

bool is_folder_on_storage(const char* path)
{
    struct stat st;
    return ::stat(kq_device_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_on_storage(const char* path)
{
    struct stat st;
    return ::stat(kq_device_path(path).c_str(), &st) == 0;
}

// A folder scope: the folder found again by its path (0 when it is gone),
// and the track by its path.
bool rebuild_folder_scope(recently_played_info& r)
{
    const int folder = DB_info_is_invalid_index(r.scope_db_index) == 0 && r.scope_path[0] != '\0'
                           ? DB_info_get_db_index_by_filepath(r.scope_path)
                           : 0;
    r.scope_db_index = DB_info_is_invalid_index(folder) == 0 && is_folder_on_storage(r.scope_path) ? folder : 0;
    const int track = DB_info_get_db_index_by_filepath(r.track_path);
    if (DB_info_is_invalid_index(track) != 0)
        return false;
    r.track_db_index = track;
    return true;
}

// A track-list scope: the list found again by its file, and the track by
// its number in it when its text is still the one recorded.
bool rebuild_track_list_scope(recently_played_info& r)
{
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath(r.scope_path);
    if (list < kFirstTrackListIndex || !exists_on_storage(r.scope_path))
        return false;
    r.scope_db_index = list;
    const int storage = FDB_get_storage_type_from_db_index(r.track_db_index);
    if (FDB_get_storage_type_from_db_index(list) != storage)
        return false;
    const int source = KQ_CUE_info_get_cue_file_index_from_db_index(list);
    if (r.track_no < 0 || r.track_no >= KQ_CUE_info_get_tentry_cnt(storage, source))
        return false;
    const int track = KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source) + r.track_no;
    char text[TLIST_TEXT_BYTES];
    if (KQ_CUE_info_get_tentry_list_string(track, text) != 0 ||
        std::strncmp(text, r.track_list_string, sizeof r.track_list_string) != 0)
        return false;
    r.track_db_index = track;
    brws_info_p->mTrackListFrom = r.track_list_origin;
    return true;
}

}  // namespace

brws_etc_info* brws_etc_info_p = &etc_info;
int recently_played_info_data_start_offset = 0;

// ---------------------------------------------------------------------------
// The recently-played record's files

int BRWS_played_info_file_load_internal(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DB_ERROR("file path error !\n");
        return -1;
    }
    file_image image;
    const int result = read_image(path, kPlayedInfoFile, image);
    if (result != 0)
        return result;
    plist_guard hold(plist_lock);
    std::memcpy(&played_info, image.data() + kHeaderBytes, sizeof played_info);
    terminate(played_info.track_path);
    terminate(played_info.scope_path);
    terminate(played_info.track_list_string);
    recently_played_info_data_start_offset = kHeaderBytes;
    return 0;
}

int BRWS_played_info_file_load()
{
    int result = BRWS_played_info_file_load_internal(kPlayedInfoPath);
    if (result == 0)
        return 0;
    // A missing main file (a cut rename, a wiped partition) reads the backup too.
    result = BRWS_played_info_file_load_internal(kPlayedInfoBackupPath);
    if (result == 0)
        return 0;
    std::fprintf(stderr, "%s: no usable record (nor in %s): the last song is forgotten\n", kPlayedInfoPath,
                 kPlayedInfoBackupPath);
    {
        plist_guard hold(plist_lock);
        played_info = played_defaults();
    }
    BRWS_played_info_file_store();
    return result;
}

int BRWS_played_info_file_store()
{
    if (after_ums_mode_flag.load() == 1)
        return 0;
    file_image image;
    {
        plist_guard hold(plist_lock);
        image = build_image(kPlayedInfoFile, &played_info);
    }
    const int main_file = store_one(__func__, __LINE__, kPlayedInfoPath, image);
    store_one(__func__, __LINE__, kPlayedInfoBackupPath, image);
    return main_file == 0 ? kPlayedInfoFile.file_bytes : -1;
}

// ---------------------------------------------------------------------------
// The search record

int BRWS_etc_info_file_load()
{
    file_image image;
    const int result = read_image(kEtcInfoPath, kEtcInfoFile, image);
    if (result != 0) {
        etc_info = etc_defaults();
        return -1;
    }
    std::memcpy(&etc_info, image.data() + kHeaderBytes, sizeof etc_info);
    terminate(etc_info.search_text);
    return 0;
}

int BRWS_etc_info_file_store()
{
    if (after_ums_mode_flag.load() == 1)
        return 0;
    switch (write_whole(kEtcInfoPath, build_image(kEtcInfoFile, &etc_info))) {
    case written::done: return 0;
    case written::not_opened: DB_ERROR("file pointer error !\n"); return -1;
    case written::failed: DB_ERROR("fwrite\n"); return -1;
    }
    return -1;
}

int BRWS_etc_info_init()
{
    etc_info = etc_defaults();
    return 0;
}

int BRWS_destroy()
{
    BRWS_etc_info_file_store();
    return 0;
}

// ---------------------------------------------------------------------------
// The record in memory

recently_played_info* BRWS_get_played_info(int mode) { return mode == 0 ? &played_info : nullptr; }

void BRWS_set_after_ums_mode_flag(int flag) { after_ums_mode_flag.store(flag); }

int BRWS_get_after_ums_mode_flag() { return after_ums_mode_flag.load(); }

void BRWS_played_info_init()
{
    {
        plist_guard hold(plist_lock);
        played_info = played_defaults();
    }
    BRWS_played_info_file_store();
}

void BRWS_played_info_mode_init()
{
    plist_guard hold(plist_lock);
    played_info = played_defaults();
    played_info.track_no = -1;
}

int BRWS_print_played_info(int mode)
{
    if (mode != 0)
        return -1;
    plist_guard hold(plist_lock);
    const recently_played_info& r = played_info;
    std::printf("[BRWS_print_played_info] track %d (%s), scope %d (%s), category %d, group %d, resume %d of %d ms, "
                "track no %d (%s), from %d\n",
                r.track_db_index, r.track_path, r.scope_db_index, r.scope_path, r.category, r.favorite_group_id,
                r.resume_ms, r.total_ms, r.track_no, r.track_list_string, r.track_list_origin);
    return 0;
}

void BRWS_played_info_save_field() {}

int BRWS_played_resume_info_data_store(int mode, int db_index, int position_ms, int total_ms)
{
    plist_guard hold(plist_lock);
    if (mode == 0 && db_index == played_info.track_db_index) {
        played_info.resume_ms = position_ms;
        played_info.total_ms = total_ms;
    }
    return 0;
}

int BRWS_played_resume_info_data_load(int mode, int db_index, int* position_ms, int* total_ms)
{
    plist_guard hold(plist_lock);
    if (mode != 0 || db_index != played_info.track_db_index)
        return 0;
    if (position_ms != nullptr)
        *position_ms = played_info.resume_ms;
    if (total_ms != nullptr)
        *total_ms = played_info.total_ms;
    return 0;
}

int BRWS_played_info_rebuild()
{
    if (after_ums_mode_flag.load() == 1)
        return 0;
    plist_guard hold(plist_lock);
    recently_played_info& r = played_info;
    const int track = r.track_db_index;
    bool kept = DB_info_is_invalid_index(track) == 0 &&
                (FDB_get_storage_type_from_db_index(track) != STORAGE_EXTL || DB_info_get_is_EXTL_exist() == 1);
    if (kept)
        kept = r.scope_db_index < kFirstTrackListIndex ? rebuild_folder_scope(r)
               : DB_info_is_invalid_index(r.scope_db_index) == 0 ? rebuild_track_list_scope(r)
                                                                 : false;
    if (!kept)
        std::memset(&r, 0, sizeof r);
    return 0;
}

// ---------------------------------------------------------------------------
// The play list's side

int PLIST_initialize_onBooting()
{
    tdb_favorite_set_callback_func(PLIST_FAV_change_callback);
    return BRWS_played_info_file_load();
}

void PLIST_destroy() { BRWS_played_info_file_store(); }

int PLIST_job_after_db_creation()
{
    if (after_ums_mode_flag.load() != 1)
        BRWS_played_info_rebuild();
    return 0;
}

int PLIST_load_played_info(int mode, char* path)
{
    if (mode != 0) {
        if (path != nullptr)
            path[0] = '\0';
        return 0;
    }
    plist_guard hold(plist_lock);
    BRWS_LoadModeInfo(0);
    if (path != nullptr)
        std::snprintf(path, sizeof played_info.track_path, "%s",
                      played_info.track_db_index > 0 ? played_info.track_path : "");
    return 0;
}

int PLIST_save_played_info(int mode, int with_category)
{
    if (mode != 0)
        return 0;
    {
        plist_guard hold(plist_lock);
        recently_played_info& r = played_info;
        const int db_index = plist_item_at(gPLMusicVideoPLIndex, plist_music_shuffle());
        if (plist_length() > 0 && db_index >= 0) {
            if (DB_info_get_filepath(db_index, r.track_path) != 0) {
                brws_note(__func__, "**ERROR** DB_info_get_filepath");
                std::memset(&r, 0, sizeof r);
                return 0;
            }
            r.track_db_index = db_index;
            if (DB_is_CUE_db_index(db_index) != 0) {
                r.track_no = KQ_CUE_info_get_tentry_trackdb_index(db_index);
                if (KQ_CUE_info_get_tentry_list_string(db_index, r.track_list_string) != 0)
                    r.track_no = -1;
            }
        }
        if (with_category != 0)
            r.category = MTPUI_GetCurrentCategory();
    }
    // Outside the lock: the scenario asks the engine for the played time.
    if (setting_GetMusicResume() != 0)
        KQ_UPCALL(g_plist_hooks, SCN_LIST_save_curr_resume_info, 0);
    return 0;
}

int LIST_resume_info_delete_by_setting(int mode) { return mode; }
