// The extended M3U parser: the input is a list's text, parsed as the build
// hands it over, then the same bytes as a list file read, decoded and bound
// to the files beside it.
#include "fuzz/fuzz_support.h"
#include "fuzz/track_list_fuzz_common.h"
#include "library/db/cue_sheet.h"
#include "library/db/file_db.h"
#include "library/db/m3u_import.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <cstring>
#include <string>

namespace {

const char* const kList = "/nand2/m/l.m3u";

void prepare()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    fuzz_load_code_page();
    for (const char* f : {"/nand2/m/a.mp3", "/nand2/m/B.flac", "/nand2/Music/a.mp3"})
        fuzz_write(f, "x");
    FDB_initialize();
    file_db_fill(0, {"/nand2/m/a.mp3", "/nand2/m/B.flac", "/nand2/Music/a.mp3", kList});
}

// A byte-order mark and the ASCII text as UTF-16LE.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    prepare();
    std::string text(reinterpret_cast<const char*>(data), size);
    text.append("\n\0\0\0", 4);
    cue_cd* cd = KQ_M3U_parse_string(text.data(), static_cast<int>(text.size()), size > 0 ? data[0] & 1 : 0);
    for (int n = 1; n <= cd_get_ntrack(cd); n++) {
        const cue_track* t = cd_get_track(cd, n);
        const char* name = track_get_filename(t);
        cdtext_get(PTI_TITLE, track_get_cdtext(t));
        if (name != nullptr)
            get_title_from_filename(name, static_cast<int>(std::strlen(name)));
    }
    cd_delete(cd);

    fuzz_write(kList, data, size);
    KQ_CUE_add_file_info_not_embedded(0, kList, "/nand2/m", 24);
    TLIST_store_file_flag[0] = 0;  // nothing written per input
    KQ_CUE_parse_all_and_make_other_info(0);
    fuzz_ask_track_lists(0);
    TLIST_destroy(0, 0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds = {
        {"sample.m3u", fuzz_m3u_sample()},
        {"bom.m3u", "\xEF\xBB\xBF" + fuzz_m3u_sample()},
        {"utf16.m3u", utf16le("#EXTM3U\r\n#EXTINF:1,A\r\na.mp3\r\n")},
        {"lf_only.m3u", "#EXTM3U\n#EXTINF:1,A\na.mp3\n"},
        // Dot components, one leaving the storage, and no line end at the end.
        {"dots.m3u", "#EXTM3U\n#EXTINF:1,A\n./a.mp3\r\n#EXTINF:2,B\n../Music/./a.mp3\n#EXTINF:3,C\n../../../a.mp3"},
    };
    // ffmpeg's segment list as written (LF) and with its line ends made CR LF.
    const std::string dir = fuzz_host("/nand2/seg");
    fuzz_make_dir("/nand2/seg");
    if (tool_exists("ffmpeg") && tool_exists("sox") &&
        run_tool({"sox", "-n", "-r", "44100", "-c", "2", dir + "/x.wav", "synth", "5", "sine", "440"}).status == 0 &&
        run_tool({"ffmpeg", "-v", "error", "-i", dir + "/x.wav", "-f", "segment", "-segment_time", "2",
                  "-segment_list", dir + "/l.m3u8", "-segment_list_type", "m3u8", dir + "/p%03d.wav"})
                .status == 0) {
        std::string list = fuzz_read("/nand2/seg/l.m3u8");
        seeds.push_back({"ffmpeg_segments_lf.m3u8", list});
        std::string crlf;
        for (char c : list)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        seeds.push_back({"ffmpeg_segments.m3u8", crlf});
    }
    return seeds;
}
