// Track-list sources: the first byte chooses how the rest is read, as a cue
// sheet file, an M3U list file or a sheet embedded in an audio file, beside
// filled audio names; the storage's sources are parsed and bound, and every
// query of the virtual entries is asked.
#include "fuzz/fuzz_support.h"
#include "fuzz/track_list_fuzz_common.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "tests/support/cue_fixtures.h"
#include "tools/file_db_fill.h"

#include <string>

namespace {

const char* const kSheet = "/nand2/m/s.cue";
const char* const kList = "/nand2/m/l.m3u";
const char* const kAudio = "/nand2/m/e.flac";
constexpr long kEmbeddedAt = 4096;

void prepare()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    fuzz_load_code_page();
    const std::vector<std::string> files = {"/nand2/m/a.wav", "/nand2/m/Song.FLAC", "/nand2/m/b c.mp3",
                                            "/nand2/m/sub/d.ogg", "/nand2/other/e.wav", kSheet, kList, kAudio};
    for (const std::string& f : files)
        fuzz_write(f.c_str(), "x");
    FDB_initialize();
    file_db_fill(0, files);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    prepare();
    const int how = data[0] % 3;
    data++;
    size--;
    if (how == 0) {
        fuzz_write(kSheet, data, size);
        KQ_CUE_add_file_info_not_embedded(0, kSheet, "/nand2/m", 23);
    } else if (how == 1) {
        fuzz_write(kList, data, size);
        KQ_CUE_add_file_info_not_embedded(0, kList, "/nand2/m", 24);
    } else {
        fuzz_write_at(kAudio, kEmbeddedAt, data, size);
        TLIST_add_file_info_embedded(0, TLIST_KIND_CUE, kAudio, "/nand2/m", 1, kEmbeddedAt, static_cast<int32_t>(size));
    }
    TLIST_store_file_flag[0] = 0;  // nothing written per input
    KQ_CUE_parse_all_and_make_other_info(0);
    fuzz_ask_track_lists(0);
    TLIST_destroy(0, 0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const std::string sheet = "TITLE \"Album\"\nPERFORMER Band\nFILE \"song.wav\" WAVE\nTRACK 01 AUDIO\n  TITLE One\n"
                              "  INDEX 01 00:00:00\nFILE \"b c.mp3 \" MP3\nTRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                              "FILE \"   \" WAVE\nTRACK 03 AUDIO\n  INDEX 01 00:01:00\n"
                              "FILE \"/nand2/other/e.wav\" WAVE\nTRACK 04 AUDIO\n  INDEX 01 00:00:00\n";
    return {
        {"sheet.cue", std::string(1, '\0') + sheet},
        {"sheet_bom.cue", std::string("\x00\xEF\xBB\xBF", 4) + sheet},
        {"three_tones.cue", std::string(1, '\0') + three_tone_sheet("a.wav")},
        {"list.m3u", "\x01" + fuzz_m3u_sample()},
        {"embedded.cue", "\x02" + three_tone_sheet("e.flac")},
    };
}
