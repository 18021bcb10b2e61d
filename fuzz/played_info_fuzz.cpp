// The browser's record files as boot loads them: an input is split into the
// recently-played file, its backup and the search file (two 16-bit lengths,
// then the three parts; a length of 0 leaves that file out). All three are
// loaded, the record is resolved against an empty library, as after a build
// of an empty storage, and both records are stored again. Loaded texts must
// end inside their fields, and a resolved record must name nothing.
#include "fuzz/fuzz_support.h"
#include "library/browse/brws.h"
#include "library/browse/plist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kMain = "/nand2/System/recently_played_info.cfg";
constexpr const char* kBackup = "/nand1/System/recently_played_info.cfg.bk";
constexpr const char* kSearch = "/nand2/System/browser_etc_info.cfg";

void lay(const char* device_path, const uint8_t* data, size_t size)
{
    if (size == 0)
        fuzz_remove(device_path);
    else
        fuzz_write(device_path, data, size);
}

template <size_t N>
bool terminated(const char (&text)[N])
{
    return std::memchr(text, '\0', N) != nullptr;
}

std::string input_of(const std::string& main, const std::string& backup, const std::string& search)
{
    std::string input(4, '\0');
    input[0] = static_cast<char>(main.size());
    input[1] = static_cast<char>(main.size() >> 8);
    input[2] = static_cast<char>(backup.size());
    input[3] = static_cast<char>(backup.size() >> 8);
    return input + main + backup + search;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    size_t rest = size - 4;
    const size_t main = std::min<size_t>(data[0] | data[1] << 8, rest);
    rest -= main;
    const size_t backup = std::min<size_t>(data[2] | data[3] << 8, rest);
    rest -= backup;
    static const bool folders = [] {
        fuzz_make_dir("/nand1/System");
        fuzz_make_dir("/nand2/System");
        return true;
    }();
    (void)folders;
    lay(kMain, data + 4, main);
    lay(kBackup, data + 4 + main, backup);
    lay(kSearch, data + 4 + main + backup, rest);

    BRWS_played_info_file_load();
    BRWS_etc_info_file_load();
    const recently_played_info* r = BRWS_get_played_info(0);
    if (!terminated(r->track_path) || !terminated(r->scope_path) || !terminated(r->track_list_string) ||
        !terminated(brws_etc_info_p->search_text))
        std::abort();
    PLIST_job_after_db_creation();
    if (r->track_db_index != 0 || r->scope_db_index != 0 || r->track_path[0] != '\0')
        std::abort();
    BRWS_played_info_file_store();
    BRWS_etc_info_file_store();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    fuzz_make_dir("/nand1/System");
    fuzz_make_dir("/nand2/System");
    std::vector<FuzzSeed> seeds;
    BRWS_played_info_init();
    BRWS_etc_info_init();
    BRWS_etc_info_file_store();
    const std::string defaults = fuzz_read(kMain);
    seeds.push_back({"defaults", input_of(defaults, fuzz_read(kBackup), fuzz_read(kSearch))});

    recently_played_info* r = BRWS_get_played_info(0);
    r->track_db_index = 9;
    std::strcpy(r->track_path, "/nand2/Music/Zed.mp3");
    r->scope_db_index = 4;
    std::strcpy(r->scope_path, "/nand2/Music");
    r->category = 1;
    r->favorite_group_id = 2;
    r->resume_ms = 61000;
    r->total_ms = 180000;
    BRWS_played_info_file_store();
    std::strcpy(brws_etc_info_p->search_text, "Zed");
    brws_etc_info_p->search_value = 3;
    BRWS_etc_info_file_store();
    const std::string folder = fuzz_read(kMain);
    seeds.push_back({"folder_scope", input_of(folder, fuzz_read(kBackup), fuzz_read(kSearch))});
    seeds.push_back({"main_missing", input_of("", folder, fuzz_read(kSearch))});

    // A virtual track in its list.
    r->scope_db_index = 210009;
    std::strcpy(r->scope_path, "/nand2/Music/sheet.cue");
    r->category = 6;
    r->track_no = 1;
    std::strcpy(r->track_list_string, "02. Two");
    r->track_list_origin = 6;
    BRWS_played_info_file_store();
    const std::string track = fuzz_read(kMain);
    seeds.push_back({"track_list_scope", input_of(defaults, track, "")});
    BRWS_played_info_mode_init();
    return seeds;
}
