#include "playback/engine/ai_audio.h"

#include "system/base/device_path.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "platform/board/system_clock.h"
#include "system/hal/hal_rtc.h"
#include "system/hal/hal_storage.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the history files are the records' little-endian bytes");

namespace {

// Written only by ai_audio_set_hooks, at start-up.
ai_audio_hooks hooks{};

constexpr const char* kTrackHistoryFile = "/nand2/System/ai_audio.cfg";
constexpr const char* kGenreHistoryFile = "/nand2/System/ai_vexaura.cfg";
constexpr int kTrackRecords = 140006;  // one per audio id of the tag database
constexpr int kGenreRecords = 200;
constexpr int kGenreRing = 20;
constexpr int kPeriods = 6;  // 4-hour periods of the day
constexpr int16_t kFileVersion = 130;
constexpr int kEnableSizeKiB = 200000000;
constexpr int kGenreBufferSize = 50;
constexpr int kNoMatchPreset = 18;

// One record of ai_audio.cfg.
struct AiTrackEntry {
    int16_t used;              // 1 for a music file known to the library
    int16_t priority;          // sum of all weights applied
    int16_t slot[kPeriods];    // the same weights by period of the day
    float replaygain;          // dB
    int16_t replaygain_set;    // 1 when replaygain is a measurement
    int16_t reserved0;
    int32_t db_index;          // -1 while stale during a rebuild, 0 in free records
    int16_t version;           // kFileVersion in record 0
    int16_t reserved1;
};
static_assert(sizeof(AiTrackEntry) == 32, "file record");

// One record of ai_vexaura.cfg.
struct AiGenreHistory {
    uint8_t dislike[kGenreRing];  // 1 when that play was skipped as disliked
    int16_t ring_index;           // latest play 0..19, -1 when none
    int16_t count;                // plays recorded
};
static_assert(sizeof(AiGenreHistory) == 24, "file record");

AiTrackEntry ai_db[kTrackRecords];
AiGenreHistory ai_genre_count_map[kGenreRecords];
static_assert(sizeof(ai_db) == 4480192 && sizeof(ai_genre_count_map) == 4800, "file sizes");

std::atomic<int> total_size{0};
std::atomic<int> cur_genre_index{-1};

// Repeat guard: the last track and time of each guarded action.
enum GuardSlot { kGuardSeek, kGuardSongInfo, kGuardLyrics, kGuardChosenPlay, kGuardEffect, kGuardSlots };
struct PrevActEntry {
    int db_index;
    uint32_t seconds;
};
PrevActEntry PrevAct[kGuardSlots];

struct ActionRule {
    int16_t weight;
    int guard;                // GuardSlot, or -1 for none
    uint32_t guard_seconds;   // the same action on the same track within this time is absorbed
};

// priority_value and the repeat guard, by action code.
constexpr ActionRule action_rules[] = {
    {0, -1, 0},                 // 0
    {1, -1, 0},                 // 1 played
    {4, -1, 0},                 // 2 chosen by the user (guarded inside code 1)
    {0, -1, 0},                 // 3 skipped as disliked: genre only
    {0, -1, 0},                 // 4 skipped early, previous item: genre only
    {2, kGuardSeek, 30},        // 5 seek
    {1, kGuardSongInfo, 15},    // 6 song information
    {2, kGuardLyrics, 30},      // 7 lyrics
    {1, kGuardEffect, 30},      // 8 effect preset changed
    {-1, -1, 0},                // 9 skipped 9 to 20 s before the end
    {0, -1, 0},                 // 10 skipped in the first 2 s: genre only
    {0, -1, 0},                 // 11 skipped in the last 8 s
};
constexpr int kActionCount = sizeof(action_rules) / sizeof(action_rules[0]);
constexpr uint32_t kChosenPlaySeconds = 60;

struct GenrePreset {
    int32_t preset;  // VexPreset slot; -1 ends the table
    char key[16];
};

// ai_vexaura_map: a genre belongs to the first row whose key occurs in its text.
constexpr GenrePreset ai_vexaura_map[] = {
    {28, "Bal"},  // 0
    {32, "Hip"},  // 1
    {26, "Jaz"},  // 2
    {25, "Roc"},  // 3
    {34, "Blu"},  // 4
    {33, "Tec"},  // 5
    {37, "Rap"},  // 6
    {31, "Fun"},  // 7
    {30, "Clu"},  // 8
    {35, "Met"},  // 9
    {36, "Dan"},  // 10
    {27, "Cla"},  // 11
    {33, "Ele"},  // 12
    {34, "Soul"},  // 13
    {34, "R&B"},  // 14
    {26, "Reg"},  // 15
    {26, "Swi"},  // 16
    {26, "Fus"},  // 17
    {26, "Bos"},  // 18
    {26, "Boo"},  // 19
    {26, "Gos"},  // 20
    {26, "Rumb"},  // 21
    {26, "Mam"},  // 22
    {26, "Sam"},  // 23
    {26, "Shu"},  // 24
    {26, "trot"},  // 25
    {26, "Mers"},  // 26
    {26, "Bris"},  // 27
    {26, "Cros"},  // 28
    {26, "Honk"},  // 29
    {26, "Hul"},  // 30
    {45, "Aca"},  // 31
    {45, "Voc"},  // 32
    {45, "Aco"},  // 33
    {43, "Ins"},  // 34
    {43, "Amb"},  // 35
    {25, "Alt"},  // 36
    {25, "grun"},  // 37
    {25, "Pro"},  // 38
    {44, "Wav"},  // 39
    {20, "Pun"},  // 40
    {42, "Ind"},  // 41
    {22, "Bag"},  // 42
    {18, "Psyc"},  // 43
    {18, "Tan"},  // 44
    {17, "age"},  // 45
    {21, "Rha"},  // 46
    {27, "Coun"},  // 47
    {21, "Eth"},  // 48
    {27, "Con"},  // 49
    {18, "Fol"},  // 50
    {43, "Ret"},  // 51
    {43, "Mil"},  // 52
    {18, "Val"},  // 53
    {27, "Wal"},  // 54
    {27, "Sym"},  // 55
    {27, "Mar"},  // 56
    {18, "Pol"},  // 57
    {18, "Fla"},  // 58
    {44, "Sere"},  // 59
    {21, "Ope"},  // 60
    {42, "Dra"},  // 61
    {17, "Eas"},  // 62
    {35, "Hard"},  // 63
    {29, "Pop"},  // 64
    {42, "Liv"},  // 65
    {29, "Int"},  // 66
    {29, "Wor"},  // 67
    {42, "OST"},  // 68
    {42, "O.S"},  // 69
    {22, "tra"},  // 70
    {29, "Eur"},  // 71
    {29, "Lat"},  // 72
    {22, "Sal"},  // 73
    {29, "Rom"},  // 74
    {29, "Mus"},  // 75
    {29, "Cham"},  // 76
    {36, "Dis"},  // 77
    {36, "Go"},  // 78
    {36, "Hou"},  // 79
    {36, "Cha"},  // 80
    {36, "Mere"},  // 81
    {17, "가요"},  // 82
    {42, "라이브"},  // 83
    {22, "영화"},  // 84
    {28, "발라드"},  // 85
    {42, "드라마"},  // 86
    {32, "힙합"},  // 87
    {30, "클럽"},  // 88
    {34, "블루스"},  // 89
    {34, "알앤비"},  // 90
    {34, "소울"},  // 91
    {25, "락"},  // 92
    {44, "얼터"},  // 93
    {26, "재즈"},  // 94
    {26, "트로트"},  // 95
    {27, "클래식"},  // 96
    {33, "테크노"},  // 97
    {36, "댄스"},  // 98
    {37, "랩"},  // 99
    {27, "포크"},  // 100
    {29, "팝"},  // 101
    {44, "세계"},  // 102
    {-1, ""},
};

bool ascii_equal_ignoring_case(char a, char b)
{
    if (a >= 'A' && a <= 'Z')
        a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z')
        b = static_cast<char>(b - 'A' + 'a');
    return a == b;
}

// strcasestr without the locale: only ASCII letters fold.
bool contains_key(const char* text, const char* key)
{
    const size_t key_len = std::strlen(key);
    for (const char* at = text; *at != '\0'; ++at) {
        size_t i = 0;
        while (i < key_len && at[i] != '\0' && ascii_equal_ignoring_case(at[i], key[i]))
            ++i;
        if (i == key_len)
            return true;
    }
    return false;
}

int find_genre_row(const char* genre)
{
    if (genre == nullptr || std::strlen(genre) < 2)
        return -1;
    for (int row = 0; ai_vexaura_map[row].preset != -1; ++row) {
        if (contains_key(genre, ai_vexaura_map[row].key))
            return row;
    }
    return -1;
}

// Guards only the index in the record below (the library build may change
// it while the output thread looks a gain up); the track records themselves
// are read and written without a lock, as before.
kq_mutex index_mutex;

struct FileStamp {
    bool known;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
};

// The module's own record.
struct ai_audio_record {
    // Index beside the flat table (which stays one block for the file): the
    // lowest record of each db_index, and per record the next higher one
    // with the same db_index, so a lookup answers what a scan from record 0
    // upward would. Records with a db_index of 0 or below are not indexed:
    // no lookup takes them.
    std::unordered_map<int32_t, int32_t> first_record;
    int32_t next_record[kTrackRecords];
    // Which file the last load or save saw: another file in its place is
    // written again.
    FileStamp saved_stamp = {};
};
ai_audio_record ai;

// Whether ai_db may differ from the file on the partition.
std::atomic<bool> history_dirty{true};

// Set by a load that emptied the table for want of a usable file, taken by
// the library, which then links its files again.
std::atomic<bool> links_lost{false};

// True while ai_db holds only zeros (as at start-up, before any load, and
// after a clear): the whole-table passes then have nothing to find, and
// skipping them spares the first touch of its 4.5 MB. Lowered before any
// write that can put a nonzero byte into a zero table.
std::atomic<bool> table_blank{true};

void table_written()
{
    table_blank.store(false);
}

bool blank()
{
    return table_blank.load();
}

// Whether the features can be on: not in factory mode, and a user partition
// above the limit. Off for now while its size cannot be read (it is asked
// again next time); off for the session once it was read too small.
enum class features { on, off_for_now, off };

features features_state()
{
    if (setting_IsFactoryMode() != 0)
        return features::off;
    int size = total_size.load(std::memory_order_relaxed);
    if (size <= 0) {
        // Not kept while the partition cannot be read (exported over USB).
        size = HAL_Get_Userdata_Partition_Total_Size();
        if (size > 0)
            total_size.store(size, std::memory_order_relaxed);
    }
    if (size > kEnableSizeKiB)
        return features::on;
    return size <= 0 ? features::off_for_now : features::off;
}

// A load made while the features were off for now leaves its file unread:
// the first use of the tables once they are on reads it, so that no save
// writes an empty table over the file and no change is made to a table the
// file then replaces.
constexpr unsigned kTrackFileUnread = 1;
constexpr unsigned kGenreFileUnread = 2;

// A library link change made while the track file was unread.
struct link_change {
    enum kind_t { stale_between, linked, stale_dropped, deleted } kind;
    int a;
    int b;
};
// More changes than two passes over a full library: the file's records are
// linked again by the library's next build instead (as after a lost file).
constexpr size_t kMaxWaitingLinks = 2 * static_cast<size_t>(kTrackRecords) + 64;

// The history files left unread, and what waits for them.
struct unread_history {
    std::atomic<unsigned> files{0};  // kTrackFileUnread, kGenreFileUnread
    // Taken by every use of the tables while a file is unread, for the whole
    // use, so that none overlaps the read that the features' return brings;
    // guards the links below. Taken before index_mutex. With no file unread
    // the tables are used without it, as before.
    kq_mutex lock;
    // The link changes made meanwhile, replayed in order over the records
    // the file brings, so that its files stay linked; none kept once they
    // overflowed.
    std::vector<link_change> links;
    bool links_overflowed = false;
};
unread_history unread;

// Forgets the waiting link changes; `overflowed` says whether they ran over.
void forget_waiting_links_locked(bool overflowed = false)
{
    KQ_ASSERT_HELD(unread.lock);
    std::vector<link_change>().swap(unread.links);
    unread.links_overflowed = overflowed;
}

// Uses of the tables nest (a play counts a genre play): only the outermost
// one of a thread takes the lock and reads unread files.
thread_local int table_use_depth = 0;

void read_unread_files_locked(unsigned files);

// One use of the tables: reads the unread files first when the features
// have come on; holds unread.lock while a file stays unread.
class table_use {
public:
    table_use()
    {
        if (table_use_depth++ > 0 || unread.files.load() == 0)
            return;
        hold_ = std::unique_lock<kq_mutex>(unread.lock);
        const unsigned files = unread.files.load();
        if (files == 0) {
            hold_.unlock();
            return;
        }
        switch (features_state()) {
        case features::on:
            read_unread_files_locked(files);
            unread.files.store(0);
            hold_.unlock();
            return;
        case features::off:
            // They cannot come on in this session: nothing is read or written.
            forget_waiting_links_locked();
            unread.files.store(0);
            hold_.unlock();
            return;
        case features::off_for_now:
            note_links_ = (files & kTrackFileUnread) != 0;
            return;
        }
    }
    ~table_use() { --table_use_depth; }
    table_use(const table_use&) = delete;
    table_use& operator=(const table_use&) = delete;

    // Keeps a link change for the file that waits unread.
    void note(link_change change)
    {
        if (!note_links_ || unread.links_overflowed)
            return;
        KQ_ASSERT_HELD(unread.lock);
        if (unread.links.size() >= kMaxWaitingLinks)
            forget_waiting_links_locked(true);
        else
            unread.links.push_back(change);
    }

private:
    std::unique_lock<kq_mutex> hold_;
    bool note_links_ = false;
};

void index_insert_locked(int record)
{
    KQ_ASSERT_HELD(index_mutex);
    int32_t key = ai_db[record].db_index;
    if (key <= 0)
        return;
    auto found = ai.first_record.find(key);
    if (found == ai.first_record.end()) {
        ai.first_record.emplace(key, record);
        ai.next_record[record] = -1;
        return;
    }
    if (record < found->second) {
        ai.next_record[record] = found->second;
        found->second = record;
        return;
    }
    int at = found->second;
    while (ai.next_record[at] >= 0 && ai.next_record[at] < record)
        at = ai.next_record[at];
    ai.next_record[record] = ai.next_record[at];
    ai.next_record[at] = record;
}

void index_remove_locked(int record)
{
    KQ_ASSERT_HELD(index_mutex);
    int32_t key = ai_db[record].db_index;
    if (key <= 0)
        return;
    auto found = ai.first_record.find(key);
    if (found == ai.first_record.end())
        return;
    if (found->second == record) {
        if (ai.next_record[record] < 0)
            ai.first_record.erase(found);
        else
            found->second = ai.next_record[record];
        return;
    }
    for (int at = found->second; ai.next_record[at] >= 0; at = ai.next_record[at]) {
        if (ai.next_record[at] == record) {
            ai.next_record[at] = ai.next_record[record];
            return;
        }
    }
}

// After a whole-table change (load, clear, rebuild passes).
void index_rebuild()
{
    std::lock_guard<kq_mutex> lock(index_mutex);
    ai.first_record.clear();
    if (blank())
        return;
    // Records from the top down: each one becomes the first of its db_index.
    for (int i = kTrackRecords - 1; i >= 0; --i) {
        int32_t key = ai_db[i].db_index;
        if (key <= 0)
            continue;
        auto found = ai.first_record.find(key);
        if (found == ai.first_record.end()) {
            ai.next_record[i] = -1;
            ai.first_record.emplace(key, i);
        } else {
            ai.next_record[i] = found->second;
            found->second = i;
        }
    }
}

// Sets a record's db_index and keeps the index in step.
void set_record_db_index(int record, int32_t db_index)
{
    std::lock_guard<kq_mutex> lock(index_mutex);
    index_remove_locked(record);
    ai_db[record].db_index = db_index;
    index_insert_locked(record);
}

void clear_record(int record)
{
    std::lock_guard<kq_mutex> lock(index_mutex);
    index_remove_locked(record);
    ai_db[record] = AiTrackEntry{};
}

int find_record(int db_index)
{
    std::lock_guard<kq_mutex> lock(index_mutex);
    auto found = ai.first_record.find(db_index);
    return found == ai.first_record.end() ? -1 : found->second;
}

// The record of a track, or null for a refused or unknown db_index.
AiTrackEntry* track_record(int db_index)
{
    // 0 marks free records and -1 stale ones: neither names a track.
    if (db_index <= 0)
        return nullptr;
    int i = find_record(db_index);
    return i < 0 ? nullptr : &ai_db[i];
}

void mark_changed()
{
    history_dirty.store(true, std::memory_order_relaxed);
}

FileStamp stamp_of(const char* device_path)
{
    FileStamp stamp = {};
    struct stat st;
    if (::stat(kq_device_path(device_path).c_str(), &st) != 0)
        return stamp;
    stamp.known = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool same_stamp(const FileStamp& a, const FileStamp& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

uint32_t now_seconds()
{
    return static_cast<uint32_t>(kq_clock_time(nullptr));
}

int period_of_day(uint32_t seconds)
{
    RtcDateTime date = {};
    HAL_RTC_SecondToDate(seconds, &date);
    int s = date.hour / 4;
    return s < 0 ? 0 : (s >= kPeriods ? kPeriods - 1 : s);
}

int16_t add16(int16_t a, int b)
{
    return static_cast<int16_t>(a + b);
}

int apply_weight(AiTrackEntry& e, int action, int period)
{
    int weight = action_rules[action].weight;
    if (weight != 0)
        mark_changed();
    e.priority = add16(e.priority, weight);
    e.slot[period] = add16(e.slot[period], weight);
    return 1;
}

// True when the same guarded action on the same track lies within `window`
// seconds, compared unsigned so that a clock set back also passes.
bool guard_holds(int slot, int db_index, uint32_t now, uint32_t window, bool inclusive)
{
    const PrevActEntry& prev = PrevAct[slot];
    if (prev.db_index != db_index)
        return false;
    uint32_t age = now - prev.seconds;
    return inclusive ? age <= window : age < window;
}

void remember(int slot, int db_index, uint32_t now)
{
    PrevAct[slot] = {db_index, now};
}

void count_genre_play(int db_index)
{
    char genre[kGenreBufferSize] = "";
    KQ_UPCALL(hooks, tdb_get_genre_str_by_file_db_id, db_index, kGenreBufferSize, genre);
    genre[kGenreBufferSize - 1] = '\0';
    ai_vexaura_increase_genre_play(genre);
}

// Every start counts as a play of the track's genre; the origin decides the weight.
int played(AiTrackEntry& e, int db_index, uint32_t now, int period)
{
    int origin = KQ_UPCALL(hooks, SCN_MUSIC_get_play_origin);
    count_genre_play(db_index);
    switch (origin) {
    case 0:  // automatic next
    case 1:  // next by key
        if (setting_GetMusicShuffle() != 0)
            return 1;  // a shuffled list says nothing about the track
        return apply_weight(e, 1, period);
    case 2:  // previous
        return apply_weight(e, 1, period);
    case 3:  // chosen by the user
        if (guard_holds(kGuardChosenPlay, db_index, now, kChosenPlaySeconds, true))
            return 1;
        remember(kGuardChosenPlay, db_index, now);
        return apply_weight(e, 2, period);
    default:  // the same item again, or no origin
        return 1;
    }
}

bool ring_index_valid(int index)
{
    return index >= 0 && index < kGenreRing;
}

int sum_latest_flags(const AiGenreHistory& g, int plays)
{
    int sum = 0;
    for (int k = 0; k < plays; ++k)
        sum += g.dislike[(g.ring_index - k + kGenreRing) % kGenreRing];
    return sum;
}

}  // namespace

void ai_audio_set_hooks(const ai_audio_hooks& h)
{
    hooks = h;
}

int ai_audio_is_enabled()
{
    return features_state() == features::on ? 1 : 0;
}

void ai_audio_init()
{
    table_use use;
    if (!blank()) {
        std::memset(ai_db, 0, sizeof(ai_db));
        table_blank.store(true);
    }
    std::memset(PrevAct, 0, sizeof(PrevAct));
    index_rebuild();
    mark_changed();
}

namespace {

// Reads ai_audio.cfg into the table: the load proper, with the features on.
int read_track_file()
{
    std::memset(PrevAct, 0, sizeof(PrevAct));
    table_written();
    int result = setting_LoadBuffer(kTrackHistoryFile, ai_db, static_cast<int>(sizeof(ai_db)));
    if (result == 1 && ai_db[0].version != kFileVersion)
        result = -2;
    // Never keep a half-read or foreign table.
    if (result <= 0) {
        std::memset(ai_db, 0, sizeof(ai_db));
        table_blank.store(true);
        mark_changed();
    } else {
        history_dirty.store(false, std::memory_order_relaxed);
        ai.saved_stamp = stamp_of(kTrackHistoryFile);
    }
    links_lost.store(result <= 0);
    index_rebuild();
    return result;
}

void clear_genre_counts()
{
    for (AiGenreHistory& g : ai_genre_count_map) {
        g.ring_index = -1;
        g.count = 0;
    }
}

int read_genre_file()
{
    int result = setting_LoadBuffer(kGenreHistoryFile, ai_genre_count_map, static_cast<int>(sizeof(ai_genre_count_map)));
    if (result <= 0)
        clear_genre_counts();
    return result;
}

// The start-up's loads, late: what the tables got while the files were
// unread gives way to the files (as at start-up, an empty table for a
// missing or damaged one), then the library's link changes of that time are
// made again over them. The settings menu is left alone: this runs on
// whichever thread first uses the tables, and the menu takes the features'
// row itself when its top level is next entered, on the UI tick.
void read_unread_files_locked(unsigned files)
{
    KQ_ASSERT_HELD(unread.lock);
    if ((files & kTrackFileUnread) != 0) {
        read_track_file();
        const std::vector<link_change> changes = std::move(unread.links);
        const bool overflowed = unread.links_overflowed;
        forget_waiting_links_locked();
        // Made through the operations themselves: this use is the outermost,
        // so theirs neither lock nor note.
        for (const link_change& c : changes) {
            switch (c.kind) {
            case link_change::stale_between:
                ai_audio_reset_db_index_between(c.a, c.b);
                break;
            case link_change::linked:
                ai_audio_set_audio_id_to_db_index(c.a, c.b);
                break;
            case link_change::stale_dropped:
                ai_audio_remove_nonexist_file();
                break;
            case link_change::deleted:
                ai_audio_delete(c.a);
                break;
            }
        }
        if (overflowed)
            links_lost.store(true);
    }
    if ((files & kGenreFileUnread) != 0)
        read_genre_file();
}

}  // namespace

int ai_audio_load_info()
{
    std::lock_guard<kq_mutex> hold(unread.lock);
    switch (features_state()) {
    case features::off_for_now:
        unread.files.fetch_or(kTrackFileUnread);
        forget_waiting_links_locked();
        return 1;
    case features::off:
        unread.files.fetch_and(~kTrackFileUnread);
        forget_waiting_links_locked();
        return 1;
    case features::on:
        break;
    }
    setting_control_SetAIMenu();
    unread.files.fetch_and(~kTrackFileUnread);
    forget_waiting_links_locked();
    return read_track_file();
}

int ai_audio_take_lost_links()
{
    // A file read late may have lost them.
    table_use use;
    return links_lost.exchange(false) ? 1 : 0;
}

int ai_audio_save_info()
{
    table_use use;
    if (!ai_audio_is_enabled())
        return 1;
    // Unchanged since the file was last read or written, and that file still in place.
    if (!history_dirty.load(std::memory_order_relaxed) && same_stamp(ai.saved_stamp, stamp_of(kTrackHistoryFile)))
        return 1;
    // Cleared first: a change made while the file is written marks it again.
    history_dirty.store(false, std::memory_order_relaxed);
    table_written();
    ai_db[0].version = kFileVersion;
    int result = setting_SaveBuffer(kTrackHistoryFile, ai_db, static_cast<int>(sizeof(ai_db)));
    if (result == 1) {
        ai.saved_stamp = stamp_of(kTrackHistoryFile);
    } else {
        mark_changed();
        ai.saved_stamp = FileStamp{};
    }
    return result;
}

void ai_audio_reset_db_index()
{
    ai_audio_reset_db_index_between(INT32_MIN, INT32_MAX);
}

void ai_audio_reset_db_index_between(int first, int last)
{
    table_use use;
    use.note({link_change::stale_between, first, last});
    if (blank())
        return;
    bool changed = false;
    for (AiTrackEntry& e : ai_db) {
        if (e.used != 0 && e.db_index != -1 && e.db_index >= first && e.db_index <= last) {
            e.db_index = -1;
            changed = true;
        }
    }
    if (changed) {
        index_rebuild();
        mark_changed();
    }
}

int ai_audio_set_audio_id_to_db_index(int audio_id, int db_index)
{
    if (audio_id < 0 || audio_id >= kTrackRecords)
        return -1;
    table_use use;
    use.note({link_change::linked, audio_id, db_index});
    AiTrackEntry& e = ai_db[audio_id];
    table_written();
    if (e.used == 0) {
        e.used = 1;
        e.priority = 0;
        mark_changed();
    }
    if (e.db_index != db_index) {
        set_record_db_index(audio_id, db_index);
        mark_changed();
    }
    return 1;
}

int ai_audio_remove_nonexist_file()
{
    // Stale records are not indexed (db_index -1), so the index stays as it is.
    table_use use;
    use.note({link_change::stale_dropped, 0, 0});
    int removed = 0;
    if (blank())
        return 0;
    for (AiTrackEntry& e : ai_db) {
        if (e.used != 0 && e.db_index == -1) {
            e = AiTrackEntry{};
            ++removed;
        }
    }
    if (removed > 0)
        mark_changed();
    return removed;
}

int ai_audio_delete(int db_index)
{
    table_use use;
    if (db_index > 0)
        use.note({link_change::deleted, db_index, 0});
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr)
        return -1;
    bool was_used = e->used != 0;
    clear_record(static_cast<int>(e - ai_db));
    mark_changed();
    return was_used ? 1 : -1;
}

void ai_audio_reset()
{
    table_use use;
    if (blank())
        return;
    for (AiTrackEntry& e : ai_db) {
        if (e.priority != 0) {
            e.priority = 0;
            mark_changed();
        }
    }
}

int ai_auido_get_priority(int db_index, int* priority)
{
    table_use use;
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr || priority == nullptr)
        return -1;
    *priority = e->used != 0 ? e->priority : 0;
    return 1;
}

int ai_audio_get_priority_by_current_time_slot(int db_index, int* priority, int mode)
{
    table_use use;
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr || priority == nullptr)
        return -1;
    if (e->used == 0) {
        *priority = 0;
        return 1;
    }
    int s = period_of_day(now_seconds());
    auto slot = [e, s](int offset) { return static_cast<int>(e->slot[(s + offset + kPeriods) % kPeriods]); };
    *priority = mode == 1 ? slot(-1) + 2 * slot(0) + slot(1) : slot(2) + slot(3) + slot(4);
    return 1;
}

int ai_audio_add_priority(int db_index, int action)
{
    table_use use;
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr || action < 0 || action >= kActionCount)
        return -1;
    uint32_t now = now_seconds();
    int period = period_of_day(now);
    if (e->used == 0)
        return 0;

    switch (action) {
    case 1:
        return played(*e, db_index, now, period);
    case 3:
        ai_vexaura_set_cur_genre_dislike();
        return 1;
    case 4:
    case 10:
        ai_vexaura_uncount_genre_play();
        return 1;
    default:
        break;
    }
    const ActionRule& rule = action_rules[action];
    if (rule.guard >= 0) {
        if (guard_holds(rule.guard, db_index, now, rule.guard_seconds, false))
            return 1;
        remember(rule.guard, db_index, now);
    }
    return apply_weight(*e, action, period);
}

int ai_audio_get_ReplayGain(int db_index, float* gain)
{
    table_use use;
    if (!ai_audio_is_enabled()) {
        if (gain != nullptr)
            *gain = 0.f;
        return 1;
    }
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr || gain == nullptr)
        return -1;
    if (e->used == 0) {
        *gain = 0.f;
        return -1;
    }
    *gain = e->replaygain;
    return e->replaygain_set;
}

int ai_audio_set_ReplayGain(int db_index, float gain)
{
    table_use use;
    AiTrackEntry* e = track_record(db_index);
    if (e == nullptr)
        return -1;
    if (e->replaygain_set != 1 || std::memcmp(&e->replaygain, &gain, sizeof gain) != 0)
        mark_changed();
    e->replaygain = gain;
    e->replaygain_set = 1;
    return 1;
}

void ai_audio_reset_ReplayGain()
{
    table_use use;
    const AiTrackEntry zero = {};
    if (blank())
        return;
    for (AiTrackEntry& e : ai_db) {
        if (e.replaygain_set != 0 || std::memcmp(&e.replaygain, &zero.replaygain, sizeof e.replaygain) != 0) {
            e.replaygain = 0.f;
            e.replaygain_set = 0;
            mark_changed();
        }
    }
}

void ai_vexaura_init_genre_action()
{
    table_use use;
    clear_genre_counts();
}

int ai_vexaura_load_info()
{
    std::lock_guard<kq_mutex> hold(unread.lock);
    switch (features_state()) {
    case features::off_for_now:
        unread.files.fetch_or(kGenreFileUnread);
        return 1;
    case features::off:
        unread.files.fetch_and(~kGenreFileUnread);
        return 1;
    case features::on:
        break;
    }
    unread.files.fetch_and(~kGenreFileUnread);
    return read_genre_file();
}

int ai_vexaura_save_info()
{
    table_use use;
    if (!ai_audio_is_enabled())
        return 1;
    return setting_SaveBuffer(kGenreHistoryFile, ai_genre_count_map, static_cast<int>(sizeof(ai_genre_count_map)));
}

int ai_vexaura_get_preset_index(const char* genre, int* row)
{
    int found = find_genre_row(genre);
    if (row != nullptr)
        *row = found;
    return found < 0 ? kNoMatchPreset : ai_vexaura_map[found].preset;
}

void ai_vexaura_increase_genre_play(const char* genre)
{
    table_use use;
    int row = find_genre_row(genre);
    cur_genre_index.store(row, std::memory_order_relaxed);
    if (row < 0)
        return;
    AiGenreHistory& g = ai_genre_count_map[row];
    int index = g.ring_index;
    int count = g.count;
    // The file lives on the user partition: an index that no play can leave
    // restarts the genre instead of writing outside the ring.
    if (index < -1 || index >= kGenreRing) {
        index = -1;
        count = 0;
    }
    ++count;
    ++index;
    if (index >= kGenreRing) {
        index = 0;
        count = kGenreRing;
    }
    g.dislike[index] = 0;
    g.ring_index = static_cast<int16_t>(index);
    g.count = static_cast<int16_t>(count);
}

void ai_vexaura_set_cur_genre_dislike()
{
    table_use use;
    int row = cur_genre_index.load(std::memory_order_relaxed);
    if (row < 0 || row >= kGenreRecords)
        return;
    AiGenreHistory& g = ai_genre_count_map[row];
    if (ring_index_valid(g.ring_index))
        g.dislike[g.ring_index] = 1;
}

void ai_vexaura_uncount_genre_play()
{
    table_use use;
    int row = cur_genre_index.load(std::memory_order_relaxed);
    if (row < 0 || row >= kGenreRecords)
        return;
    AiGenreHistory& g = ai_genre_count_map[row];
    int index = g.ring_index - 1;
    int count = g.count - 1;
    if (count <= 0) {
        // No play left: the ring starts again from its first position, so the
        // next play is counted as one play, not as a full ring.
        index = -1;
        count = 0;
    } else if (index < 0) {
        index = kGenreRing - 1;
    }
    g.ring_index = static_cast<int16_t>(index);
    g.count = static_cast<int16_t>(count);
}

int ai_vexaura_is_dislike_genre(const char* genre)
{
    table_use use;
    int row = find_genre_row(genre);
    if (row < 0 || row >= kGenreRecords)
        return 0;
    const AiGenreHistory& g = ai_genre_count_map[row];
    if (!ring_index_valid(g.ring_index) || g.count <= 4)
        return 0;
    if (sum_latest_flags(g, 5) > 4)
        return 1;
    if (g.count <= 9)
        return 0;
    return sum_latest_flags(g, 10) >= 8 ? 1 : 0;
}
