// The cue-sheet parser: the input is the sheet's text. A parsed disc is
// asked for everything it holds, held as a track list so that every track's
// play window and texts are asked for too, and freed.
#include "fuzz/fuzz_support.h"
#include "library/db/cue_sheet.h"
#include "library/db/track_list.h"
#include "tests/support/cue_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <cstdio>
#include <string>

namespace {

// Asks for every text and remark of a disc or a track and drops the answers. Both loops include
// the END value itself, so the getters also see the number that closes each enumeration. is_track
// tells the key lookup which of the two the texts belong to.
void ask_texts(const cue_cdtext* cdtext, const cue_rem* rem, int is_track)
{
    for (int pti = 0; pti <= PTI_END; pti++) {
        cdtext_get(pti, cdtext);
        cdtext_get_key(pti, is_track);
    }
    cdtext_is_empty(cdtext);
    for (int type = 0; type <= REM_END; type++)
        rem_get(type, rem);
    rem_is_emtpy(rem);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // The build ends every text with a line feed.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.push_back('\n');
    // The parser gets a C string, so a zero byte inside the input ends the sheet there and hides
    // the rest, the added line feed included.
    cue_cd* cd = cue_parse_string(text.c_str());
    if (cd == nullptr)
        return;
    cd_get_mode(cd);
    cd_get_catalog(cd);
    cd_get_cdtextfile(cd);
    ask_texts(cd_get_cdtext(cd), cd_get_rem(cd), 0);
    const int tracks = cd_get_ntrack(cd);
    // Runs one past each end of the track numbers: a disc of two tracks is asked for 0, 1, 2 and
    // 3. The getters below take whatever the lookup returns, without a check here.
    for (int n = 0; n <= tracks + 1; n++) {
        const cue_track* t = cd_get_track(cd, n);
        track_get_filename(t);
        track_get_start(t);
        track_get_length(t);
        track_get_mode(t);
        track_get_sub_mode(t);
        track_is_set_flag(t, FLAG_PRE_EMPHASIS | FLAG_SCMS);
        track_get_zero_pre(t);
        track_get_zero_post(t);
        track_get_isrc(t);
        ask_texts(track_get_cdtext(t), track_get_rem(t), 1);
        // Goes one below and one above the valid indexes in the same way: with two indexes it asks
        // for -1, 0, 1 and 2.
        for (int i = -1; i <= track_get_nindex(t); i++)
            time_frame_to_mmssff(track_get_index(t, i));
    }

    // As a track list: the tables own the disc from here on.
    file_db_fill_track_lists(0, {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/m/sheet.cue"), cd}});
    char text_out[TLIST_PATH_BYTES];
    // The count includes the entries before the starting one, so a total of 5 visits entries 2, 3
    // and 4. text_out is shared by the calls, each overwriting the last.
    for (int entry = 2; entry < KQ_CUE_total_db_cnt[0]; entry++) {
        int db_index = KQ_CUE_first_db_index(0) + entry;
        unsigned int start = 0;
        int end = 0;
        // An entry that is not a track has only its list string to ask for; the play window and
        // the track texts are asked for track entries alone.
        if (KQ_CUE_info_get_is_tentry(db_index) != 1) {
            KQ_CUE_info_get_tlist_list_string(db_index, text_out);
            continue;
        }
        KQ_CUE_info_get_play_info(db_index, &start, &end);
        KQ_CUE_info_get_tentry_title(db_index, text_out);
        KQ_CUE_info_get_tentry_artist(db_index, text_out);
        KQ_CUE_info_get_tentry_list_string(db_index, text_out);
        KQ_CUE_info_get_tentry_filepath(db_index, text_out);
        KQ_CUE_info_get_tentry_filename(db_index, text_out);
    }
    // Frees the disc together with the tables, so cd must not be deleted separately here. It also
    // clears list 0 for the next input, which fills the same one.
    TLIST_destroy(0, 0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // The sheets vary the layout. The first has a gap of two seconds, 150 frames at 75 a second,
    // between INDEX 00 and INDEX 01; the second changes FILE between those two, so the track spans
    // both files. The third mixes quoted and bare strings, gives one gap as a time and one as a
    // plain number, and ends with CR LF.
    std::vector<FuzzSeed> seeds = {
        {"two_tracks.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                           "INDEX 00 03:00:00\nINDEX 01 03:02:00\n"},
        {"file_between.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 03:00:00\n"
                             "FILE b.wav WAVE\nINDEX 01 00:00:00\n"},
        {"texts.cue", "CATALOG 1234567890123\nCDTEXTFILE \"disc.cdt\"\nTITLE \"Album\"\nPERFORMER Band\n"
                      "REM DATE 1999\nREM GENRE Rock\nREM REPLAYGAIN_ALBUM_GAIN -6.50 dB\n"
                      "FILE 'a b.wav' WAVE\nTRACK 01 MODE1/2352\n  TITLE \"One\"\n  ISRC \"USRC17607839\"\n"
                      "  FLAGS DCP 4CH PRE SCMS\n  REM REPLAYGAIN_TRACK_PEAK 0.988\n  PREGAP 00:02:00\n"
                      "  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n  INDEX 03 00:04:00\n  POSTGAP 75\n"
                      "TRACK 02 AUDIO\n  ISRC GBAYE0000351\n  INDEX 01 01:00:00\r\n"},
    };
    // The three-tone sheet, and the same as metaflac exports it from a FLAC
    // file's CUESHEET block.
    seeds.push_back({"three_tones.cue", three_tone_sheet("img.flac")});
    // The tools run on the host and need the real directory behind "/nand2", while fuzz_write
    // takes the device path; both name the same img.cue.
    const std::string dir = fuzz_host("/nand2");
    // The conditions run in order and stop at the first failure. If a tool is absent or a step
    // fails, the seeds gathered so far are still returned.
    if (tool_exists("flac") && tool_exists("metaflac") && make_three_tone_image(dir + "/img.wav") &&
        run_tool({"flac", "-s", "-f", dir + "/img.wav", "-o", dir + "/img.flac"}).status == 0) {
        fuzz_write("/nand2/img.cue", three_tone_sheet("img.flac"));
        // The sheet goes into the FLAC file's block and comes out again as metaflac words it. The
        // "-" sends the export to standard output, which is where exported.out gets it.
        if (run_tool({"metaflac", "--import-cuesheet-from=" + dir + "/img.cue", dir + "/img.flac"}).status == 0) {
            ToolResult exported = run_tool({"metaflac", "--export-cuesheet-to=-", dir + "/img.flac"});
            if (exported.status == 0)
                seeds.push_back({"metaflac_export.cue", exported.out});
        }
    }
    return seeds;
}
