/*
 * Runs the lyrics process in a device root with a simulated overlay: setting up and releasing
 * plane, thread and queue, choosing a source for a song, serving text without stamps, checking
 * layouts and advancing the display. Some tests destroy the thread and call the operations
 * directly, which gives results at once. The others send SCN_LYRICS commands and wait until the
 * thread has taken them. Lyrics stores, cached metadata, play state and screen state are global,
 * so the fixture sets them to a known start.
 */
#include "library/lyrics/lyrics_process.h"

#include "library/lyrics/ldb.h"
#include "library/lyrics/lyrics_common.h"
#include "library/lyrics/lyrics_drawtext.h"
#include "library/metadata/mdp_metadata.h"
#include "platform/board/overlay_device_control.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_list.h"
#include "system/settings/scn_state.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/overlay_text.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/mdp_fixtures.h"
#include "text/font/font.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {


// Builds a start request for direct calls of lyrics_process_start(), which leaves it to the caller
// to free. calloc zeroes the block and the copy stops one byte short of the array, so a path that
// is too long is cut but still terminated.
LyricsStartRequest* request_for(const char* path, int media_type)
{
    auto* r = static_cast<LyricsStartRequest*>(std::calloc(1, sizeof(LyricsStartRequest)));
    std::strncpy(r->path, path, sizeof r->path - 1);
    r->media_type = media_type;
    return r;
}

class LyricsProcessTest : public DeviceRootTest {
protected:
    // Leaves lyrics_process_init() to the tests, because some must first arrange what it will
    // find. The screen starts on and the decoder stopped, so the display does not advance until a
    // test sets the decoder playing.
    void SetUp() override
    {
        overlay_device_reset();
        overlay_device_set_size(480, 800);
        install_box_system_font(root);
        Font_initialize();
        mdp_cached_metadata_clear();
        set_state_lcd(STATE_LCD_ON);
        audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
    }
    void TearDown() override
    {
        // Comes first because the thread uses the stores and the font that are released below.
        // Tests that end with their own deinit get here with nothing left running.
        lyrics_process_deinit();
        lyrics_reset_stores();
        mdp_cached_metadata_clear();
        audio_dec_process_set_state(AUDIO_DEC_STATE_STOPPED);
        Font_destroy();
    }
    // Nothing was drawn on the plane.
    static bool blank() { return overlay_device_live_image() == std::vector<uint16_t>(480 * 800, 0); }
    // Starts the font front end again in the current root, with or without the font file.
    static void restart_fonts(const DeviceRoot& r, bool with_font)
    {
        // The old font has to go first, or the case without a font file would still find it
        // loaded.
        Font_destroy();
        if (with_font)
            install_box_system_font(r);
        // Captured so that messages about a missing font stay out of the test's output.
        captured_stdout([] { Font_initialize(); });
    }
};

TEST_F(LyricsProcessTest, InitNeedsAFontAndAPlaneOfItsRegionsSize)
{
    // Each case breaks one thing that the set-up depends on. The small region has 0x1000 = 4096
    // bytes, while the plane needs 480 x 800 x 2 = 768000. A missing font fails without a message
    // from this call; a plane that cannot be set up gives exactly one line.
    struct Case {
        const char* what;
        std::function<void(const DeviceRoot&)> arrange;
        int expected;
        const char* says;  // the one error line of a plane that cannot be set up
    } cases[] = {
        {"ready", [](const DeviceRoot&) {}, 1, nullptr},
        {"no font", [](const DeviceRoot& r) { restart_fonts(r, false); }, 0, nullptr},
        {"no plane device", [](const DeviceRoot& r) { std::remove(r.host("/dev/overlay1").c_str()); }, 0,
         "[lyrics_process_fb_init] ERROR - cannot open /dev/overlay1: no lyrics will be shown\n"},
        {"memory device is a node",
         [](const DeviceRoot& r) {
             // The existing file has to go first, as mkfifo fails on a path that is already there.
             std::remove(r.host("/dev/mem").c_str());
             ::mkfifo(r.host("/dev/mem").c_str(), 0600);
         },
         0, "[lyrics_process_fb_init] ERROR - cannot open /dev/mem: no lyrics will be shown\n"},
        {"no memory table", [](const DeviceRoot& r) { std::remove(r.host("/proc/pmap").c_str()); }, 0,
         "[lyrics_process_fb_init] ERROR - cannot read /proc/pmap: no lyrics will be shown\n"},
        {"no overlay1 region", [](const DeviceRoot& r) { r.write("/proc/pmap", "0x8c000000 0x01000000 fb0\n"); }, 0,
         "[lyrics_process_fb_init] ERROR - /proc/pmap has no overlay1 region: no lyrics will be shown\n"},
        {"region smaller than the plane",
         [](const DeviceRoot& r) { r.write("/proc/pmap", "0x8e000000 0x00001000 overlay1\n"); }, 0,
         "[lyrics_process_fb_init] ERROR - overlay1 region of 4096 bytes does not hold a 480 x 800 plane: no lyrics "
         "will be shown\n"},
        {"request 70 fails", [](const DeviceRoot&) { overlay_device_fail(70, 1); }, 0,
         "[lyrics_process_fb_init] ERROR - /dev/overlay1 refuses its set-up: no lyrics will be shown\n"},
        {"map fails", [](const DeviceRoot&) { overlay_device_fail(-1, 1); }, 0,
         "[lyrics_process_fb_init] ERROR - cannot map the overlay1 region: no lyrics will be shown\n"},
    };
    for (const Case& c : cases) {
        // A new root for each case, so that a device or table removed by one case is back for the
        // next.
        DeviceRoot fresh;
        overlay_device_reset();
        c.arrange(fresh);
        int ready = -1;
        const std::string said = captured_stdout([&] { ready = lyrics_process_init(); });
        EXPECT_EQ(ready, c.expected) << c.what;
        EXPECT_EQ(said, c.says != nullptr ? c.says : "") << c.what;
        // The thread runs only after a complete set-up, and without it a start command is refused
        // with -1.
        EXPECT_EQ(lyrics_process_get_thread_runflag(), c.expected) << c.what;
        EXPECT_EQ(SCN_LYRICS_start("/sd/a.flac", 3), c.expected ? 0 : -1) << c.what;
        // Also called after a failed init, which may have stopped halfway: the descriptor must end
        // at -1 and the plane pointer at null in each case.
        lyrics_process_deinit();
        EXPECT_EQ(fd_fb_lyrics, -1) << c.what;
        EXPECT_EQ(fb_lyrics_scr_ptr, nullptr) << c.what;
        // The case without a font leaves none loaded, and the cases after it would then fail for
        // that reason instead of their own.
        if (Font_GetFont() == nullptr)
            restart_fonts(fresh, true);
        // Disarms both simulated failures, so that a later init does not run into them.
        overlay_device_fail(70, 0);
        overlay_device_fail(-1, 0);
    }
    // Starts the record of device requests afresh; the list compared at the end covers just the
    // init and deinit below.
    overlay_device_reset();
    ASSERT_EQ(lyrics_process_init(), 1);
    EXPECT_EQ(overlay_device_is_on(), 1);
    EXPECT_EQ(fb_lyrics_xres, 480);
    EXPECT_EQ(fb_lyrics_size, 768000);
    EXPECT_EQ(fb_lyrics_base, 0x8e000000u);
    lyrics_process_deinit();
    EXPECT_EQ(overlay_device_is_on(), 0);
    // Compared as a whole, so a request that is added, dropped or moved in either the set-up or
    // the release shows up here.
    EXPECT_EQ(overlay_device_requests(), (std::vector<long>{20, 50, 70, 120, 120, 60}));
}

TEST_F(LyricsProcessTest, DeinitRightAfterInitStopsAndJoinsTheThread)
{
    // Whether the thread takes the commands before the deinit depends on timing, so the round is
    // repeated to meet both orders.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(lyrics_process_init(), 1);
        EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
        EXPECT_EQ(SCN_LYRICS_start("/sd/none.flac", 3), 0);  // may still be queued: freed by the deinit
        lyrics_process_deinit();
        EXPECT_EQ(lyrics_process_get_thread_runflag(), 0);
        // The queue pointer is cleared too, so the next round's init has to make a new queue.
        EXPECT_EQ(Lyrics_Message_Queue.load(), nullptr);
    }
}

TEST_F(LyricsProcessTest, StartTriesTheSourcesInOrder)
{
    const std::string lrc = "[00:01.00]From the LRC\r\n";
    root.write("/sd/lrc.flac", "not audio");
    root.write("/sd/lrc.LRC", lrc);
    // both.mp3 carries this Lyrics3 block and has an LRC file beside it, while l3.mp3 has the
    // block alone; together they show that the LRC file goes first.
    std::string lyrics3 = lyrics_mp3_with_tail(lyrics3_v2_block("110", "[00:02.00]From Lyrics3\r\n"));
    root.write("/sd/both.mp3", lyrics3);
    root.write("/sd/both.LRC", lrc);
    root.write("/sd/l3.mp3", lyrics3);
    root.write("/sd/id3.mp3", lyrics_sylt_mp3(1));
    // An LDB block travels inside a USLT frame: encoding byte 0, language "eng", the description
    // "A" with its terminator, then the LDB header and one record. The explicit lengths keep the 0
    // bytes, at which a plain C string would end.
    std::string ldb_frame = std::string("\0eng", 4) + std::string("A\0", 2) + ldb_header(0x022101, 1, 1) +
                            ldb_record(7, 100 + ldb_time_base(0x022101), ldb_utf16le("From LDB"));
    root.write("/sd/ldb.mp3", id3v2_tag(3, id3v2_frame(3, "USLT", ldb_frame)) + mpeg_frames(2));
    root.write("/sd/ldb.LRC", lrc);
    root.write("/sd/none.mp3", lyrics_plain_mp3());
    // ldb.mp3 also has an LRC file, so its first case shows LDB winning over LRC. The cases run
    // without a stop between them, so each start must replace what the one before it found;
    // none.mp3 comes last and has to leave nothing behind.
    struct Case {
        const char* path;
        int media_type;
        int found;
        int type;
    } cases[] = {
        {"/sd/ldb.mp3", 1, 1, LYRICS_TYPE_LDB},
        {"/sd/ldb.mp3", 3, 1, LYRICS_TYPE_LRC},  // LDB frames are only looked for in MP3, WMA and Ogg
        {"/sd/lrc.flac", 3, 1, LYRICS_TYPE_LRC},
        {"/sd/both.mp3", 1, 1, LYRICS_TYPE_LRC},
        {"/sd/l3.mp3", 1, 1, LYRICS_TYPE_LYRICS3},
        {"/sd/id3.mp3", 1, 1, LYRICS_TYPE_ID3V2},
        {"/sd/none.mp3", 1, 0, LYRICS_TYPE_NONE},
    };
    ASSERT_EQ(lyrics_process_init(), 1);
    // Without the thread, lyrics_process_start() runs here and its results can be read as soon as
    // it returns.
    lyrics_process_thread_destroy();  // direct operations only
    for (const Case& c : cases) {
        LyricsStartRequest* r = request_for(c.path, c.media_type);
        EXPECT_EQ(lyrics_process_start(r), c.found) << c.path;
        std::free(r);
        EXPECT_EQ(lyrics_status.lyrics_type.load(), c.type) << c.path;
        // This says that the search has finished, not that it found something: it is 1 for
        // none.mp3 too.
        EXPECT_EQ(lyrics_process_get_check_normally(), 1) << c.path;
        EXPECT_EQ(lyrics_process_get_status_started(), c.found) << c.path;
        // 2 stands for lines with time stamps, 1 for text without them and 0 for no lyrics.
        EXPECT_EQ(lyrics_process_get_lyrics_type(), c.found ? 2 : 0) << c.path;
    }
    EXPECT_EQ(lyrics_process_stop(), 1);
    EXPECT_EQ(lyrics_process_get_lyrics_type(), 0);
    EXPECT_EQ(lyrics_sync_line_first, nullptr);
}

// Plain lyrics are no LDB frames whatever their length: USLT frames of 1 to
// 16000 characters in every ID3 encoding and byte order (FF FE and FE FF
// marks, v2.4's big-endian encoding 2), and a WMA file's WM/Lyrics text, give
// the lines of mutagen's reading of the same files.
TEST_F(LyricsProcessTest, PlainLyricsOfAnyLengthEncodingAndByteOrderShowAsMutagenReadsThem)
{
    // argv: plain MP3, WMA, folder. Writes the files and prints each one's
    // name and mutagen's text as hex of its UTF-8.
    const char* kScript = R"(
import os, struct, sys
from mutagen.id3 import ID3, USLT
from mutagen.asf import ASF
plain = open(sys.argv[1], 'rb').read()
wma, folder = sys.argv[2], sys.argv[3]
def text(n, latin):
    abc = 'Zeile \u00e4\u00f6\u00df' if latin else 'Zeile \u00e4\u4e09\u884cZ'
    return ''.join('\n' if i % 10 == 9 and i != n - 1 else abc[i % 10 % 9] for i in range(n))
def synchsafe(v):
    return bytes([(v >> 21) & 127, (v >> 14) & 127, (v >> 7) & 127, v & 127])
def big_endian_marked(path, version, t):
    body = b'\x01eng' + b'\xfe\xff\x00\x00' + b'\xfe\xff' + t.encode('utf-16-be') + b'\x00\x00'
    size = synchsafe(len(body)) if version == 4 else struct.pack('>I', len(body))
    frame = b'USLT' + size + b'\x00\x00' + body
    open(path, 'wb').write(b'ID3' + bytes([version, 0, 0]) + synchsafe(len(frame)) + frame + plain)
for n in (1, 28, 29, 30, 100, 16000):
    for version, enc, order in ((3, 0, 'le'), (3, 1, 'le'), (3, 1, 'be'), (4, 0, 'le'), (4, 1, 'le'), (4, 1, 'be'),
                                (4, 2, 'be'), (4, 3, 'le')):
        path = os.path.join(folder, 'v%d-e%d-%s-%d.mp3' % (version, enc, order, n))
        if order == 'be' and enc == 1:
            big_endian_marked(path, version, text(n, False))
        else:
            open(path, 'wb').write(plain)
            tag = ID3()
            tag.add(USLT(encoding=enc, lang='eng', desc='', text=text(n, enc == 0)))
            tag.save(path, v2_version=version)
        print(os.path.basename(path), ID3(path).getall('USLT')[0].text.encode('utf-8').hex())
    path = os.path.join(folder, 'wma-%d.wma' % n)
    open(path, 'wb').write(open(wma, 'rb').read())
    f = ASF(path)
    f['WM/Lyrics'] = text(n, False)
    f.save()
    print(os.path.basename(path), str(ASF(path)['WM/Lyrics'][0]).encode('utf-8').hex())
)";
    // A one-second tone that serves as the carrier; the script copies it for each length and
    // writes the lyrics into the copy's WM/Lyrics field.
    const std::string wma = mdp_media("ldb-tone.wma", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                       "sine=frequency=440:duration=1", "-c:a", "wmav2", "-f", "asf",
                                                       "-y", "{out}"});
    ASSERT_FALSE(wma.empty());
    root.make_dir("/sd/l");
    root.write("/sd/plain.mp3", lyrics_plain_mp3());
    // Each output line is a name and a hex string, split at white space. That works because the
    // names have no spaces and the shortest text has one character, so the hex is never empty.
    std::istringstream in(mdp_python(kScript, {root.host("/sd/plain.mp3"), wma, root.host("/sd/l")}));
    ASSERT_EQ(lyrics_process_init(), 1);
    lyrics_process_thread_destroy();  // direct operations only
    int files = 0;
    for (std::string name, hex; in >> name >> hex; files++) {
        std::string text;
        // Two hex digits make one byte of the UTF-8 text.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        // Splits at LF and keeps the last piece, which has none. For 28 characters, line feeds at
        // positions 9 and 19 give lines of 9, 9 and 8. The script puts no line feed at the very
        // end, so there is no empty last line to expect.
        std::vector<std::string> expected;
        for (size_t from = 0;;) {
            const size_t lf = text.find('\n', from);
            expected.push_back(text.substr(from, lf - from));
            if (lf == std::string::npos)
                break;
            from = lf + 1;
        }
        const std::string path = "/sd/l/" + name;
        // Drops the metadata of the file before, so that the lyrics are read from this one.
        mdp_cached_metadata_clear();
        LyricsStartRequest* r = request_for(path.c_str(), name.rfind(".wma") != std::string::npos ? 4 : 1);
        EXPECT_EQ(lyrics_process_start(r), 1) << name;
        std::free(r);
        // A WMA file's text is reported under the same type as a USLT frame.
        EXPECT_EQ(lyrics_status.lyrics_type.load(), LYRICS_TYPE_ID3V2) << name;
        EXPECT_EQ(lyrics_process_get_lyrics_type(), 1) << name;
        // With at most ten characters to a line nothing reaches the wrapping width, so the lines
        // must match one to one; 16000 characters make 1600 of them.
        EXPECT_EQ(lyrics_unsync_lines(), expected) << name;
    }
    // Six lengths, each with eight MP3 variants and one WMA file. Without this count, a script
    // that printed nothing would pass the loop unnoticed.
    EXPECT_EQ(files, 6 * 9);
    EXPECT_EQ(lyrics_process_stop(), 1);
}

TEST_F(LyricsProcessTest, UnsynchronisedTextIsServedAsCopiesAndNotDrawn)
{
    root.write("/sd/plain.mp3", lyrics_mp3_with_tail(lyrics3_v2_block("100", "First words\r\nSecond")));
    ASSERT_EQ(lyrics_process_init(), 1);
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    EXPECT_EQ(SCN_LYRICS_start("/sd/plain.mp3", 1), 0);
    // The start is only queued by the command; the results are there once the thread has finished
    // its search.
    ASSERT_TRUE(wait_until([] { return lyrics_process_get_check_normally() == 1; }));
    EXPECT_EQ(lyrics_process_get_lyrics_type(), 1);
    // Lyrics were found, but text without stamps does not start the timed display, unlike the
    // stamped songs in StartTriesTheSourcesInOrder.
    EXPECT_EQ(lyrics_process_get_status_started(), 0);
    EXPECT_EQ(lyrics_process_get_lyrics_unsync_line_count(), 2);
    char* line = nullptr;
    // Lines count from 0, and the result is a length in UTF-16 units: 6 for "Second".
    ASSERT_EQ(lyrics_process_get_lyrics_unsync_line_text(1, &line), 6);
    EXPECT_EQ(lyrics_utf8(reinterpret_cast<unsigned short*>(line), 6), "Second");
    unsigned short* whole = nullptr;
    // This length is in bytes: 11 + 2 + 6 = 19 units with the line break, so 38.
    EXPECT_EQ(lyrics_process_get_lyrics_has_no_timeinfo(&whole), 38);
    // The copies stay whole when the stores are freed under them.
    EXPECT_EQ(SCN_LYRICS_stop(), 0);
    // The stop is queued as well, so the stores may be freed some time after the command has
    // returned.
    ASSERT_TRUE(wait_until([] { return lyrics_process_get_lyrics_type() == 0; }));
    EXPECT_EQ(lyrics_utf8(reinterpret_cast<unsigned short*>(line), 6), "Second");
    EXPECT_EQ(lyrics_utf8(whole, 11), "First words");
    // With the lyrics gone a getter returns 0 and sets the caller's pointer to null, so an old
    // address does not stay in it.
    EXPECT_EQ(lyrics_process_get_lyrics_unsync_line_text(0, &line), 0);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(lyrics_process_get_lyrics_has_no_timeinfo(&whole), 0);
    EXPECT_EQ(whole, nullptr);
    // The display was switched on above, so the plane is empty because of the kind of text and not
    // because of the switch.
    EXPECT_TRUE(blank());
}

TEST_F(LyricsProcessTest, LayoutsAreClampedRefusedOrLeftAlone)
{
    ASSERT_EQ(lyrics_process_init(), 1);
    lyrics_process_thread_destroy();
    // Row counts are brought into 1 to 24, while an area that leaves the 480 x 800 plane is
    // refused. The values start with x, y, the width for stamped lines, the width for plain text
    // and the height: 30 + 460 = 490 is too wide, 500 + 394 = 894 too tall, and 0 + 480 just fits.
    // A refusal leaves the stored layout alone, so the last three cases still read the 5 rows
    // accepted before them.
    struct Case {
        const char* what;
        LyricsConfig config;
        int accepted;
        int stored_rows;
    } cases[] = {
        {"thirty rows", {16, 124, 456, 436, 394, 30, 24, 0xC8C8C8, 0xFF2469}, 1, 24},
        {"no rows", {16, 124, 456, 436, 394, 0, 24, 0xC8C8C8, 0xFF2469}, 1, 1},
        {"negative rows", {16, 124, 456, 436, 394, -3, 24, 0xC8C8C8, 0xFF2469}, 1, 1},
        {"the whole width", {0, 0, 480, 480, 800, 5, 24, 0, 0}, 1, 5},
        {"unsynchronised line too wide", {30, 124, 440, 460, 394, 8, 24, 0, 0}, 0, 5},
        {"negative x", {-1, 124, 456, 436, 394, 8, 24, 0, 0}, 0, 5},
        {"too tall", {16, 500, 456, 436, 394, 8, 24, 0, 0}, 0, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lyrics_process_set_config(&c.config), c.accepted) << c.what;
        EXPECT_EQ(lyrics_process_get_max_line_num(), c.stored_rows) << c.what;
    }
    // Setting the layout that is already stored counts as accepted, also when repeated.
    LyricsConfig same = lyrics_status.config;
    EXPECT_EQ(lyrics_process_set_config(&same), 1);
    EXPECT_EQ(lyrics_process_set_config(&same), 1);
    // Turned a quarter, the area is 800 wide and 480 tall.
    lyrics_process_drawtext_set_font_rotateangle(90);
    int w = 0, h = 0;
    lyrics_process_get_resolution(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 480);
    // 700 wide would not fit upright, but on the turned area 700 is within 800 and 400 within 480.
    LyricsConfig wide = {0, 0, 700, 700, 400, 10, 24, 0, 0};
    EXPECT_EQ(lyrics_process_set_config(&wide), 1);
    // This fixture's TearDown does not touch the angle, so it is put back here.
    lyrics_process_drawtext_set_font_rotateangle(0);
}

TEST_F(LyricsProcessTest, PausedOrScreenOffNothingIsDrawnAndTheScreenOnRedraws)
{
    root.write("/sd/song.flac", "audio");
    // The stamps are 0, 100 and 60000 ms. With the 150 ms lead the first step is already past
    // "Early", while "Later" stays a minute away and causes no further push during the test.
    root.write("/sd/song.LRC", "[00:00.00]Zero\r\n[00:00.10]Early\r\n[01:00.00]Later\r\n");
    ASSERT_EQ(lyrics_process_init(), 1);
    // Set before the song starts, so that the thread gets no chance to advance.
    audio_dec_process_set_state(AUDIO_DEC_STATE_PAUSED);
    EXPECT_EQ(SCN_LYRICS_start("/sd/song.flac", 3), 0);
    ASSERT_TRUE(wait_until([] { return lyrics_process_get_check_normally() == 1; }));
    // Shown while no track is open: no redraw; paused: the thread does not advance.
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    ASSERT_TRUE(wait_until([] { return lyrics_process_get_display_onoff() == 1; }));
    // The base for the counts below: pushes made during the set-up do not matter, only new ones.
    const int pushes = overlay_device_push_count();
    // Two commands that change nothing: once both are taken, the thread has
    // been through its advance step at least once since.
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    ASSERT_TRUE(wait_until([] { return Lyrics_Message_Queue_Get_Count() == 0; }));
    EXPECT_TRUE(blank());
    EXPECT_EQ(overlay_device_push_count(), pushes);

    // Playing (at 0 ms here): the first pass, at 0 plus the 150 ms lead, lays
    // out the page from the line due then, in the text colour.
    audio_dec_process_set_state(AUDIO_DEC_STATE_PLAYING);
    ASSERT_TRUE(wait_until([&] { return overlay_device_push_count() > pushes; }));
    OverlayText shown;
    // "Zero" is missing because the page starts at the last line due at 150 ms, which is "Early"
    // at 100. Both rows are plain, as a page just laid out turns its rows at a later step.
    shown.page({{"Early\r\n", 0xC8C8C8u, 16, 124}, {"Later\r\n", 0xC8C8C8u, 16, 156}});
    EXPECT_EQ(shown.differs_from(overlay_device_pushed_image()), "");
    EXPECT_EQ(lyrics_status.last_time.load(), 150);
    // Further steps may have run by now, but none may push the plane without something new to
    // draw.
    EXPECT_EQ(overlay_device_push_count(), pushes + 1);

    // Screen off: nothing drawn; on again: a redraw at the play time.
    audio_dec_process_set_state(AUDIO_DEC_STATE_PAUSED);
    set_state_lcd(STATE_LCD_OFF);
    EXPECT_EQ(SCN_LYRICS_change_overlay_onoff(0), 1);
    EXPECT_EQ(overlay_device_is_on(), 0);
    const std::vector<uint16_t> before = overlay_device_live_image();
    // Called directly with the screen off: it must return without touching the plane.
    lyrics_process_redraw();
    EXPECT_EQ(overlay_device_live_image(), before);
    set_state_lcd(STATE_LCD_ON);
    // Besides switching the plane on this brings the redraw, which shows in last_time going from
    // 150 to 0.
    EXPECT_EQ(SCN_LYRICS_change_overlay_onoff(1), 1);
    EXPECT_EQ(overlay_device_is_on(), 1);
    // The redraw took the play time without lead (a redraw at 0 ms draws nothing).
    EXPECT_EQ(lyrics_status.last_time.load(), 0);
}

// While its display cannot move the thread waits on its queue without a
// deadline; the engine's play state moves without a command, so a setter that
// lets the display move again must wake it.
TEST_F(LyricsProcessTest, BlockedDisplayMovesOnOnceUnblockedWithoutAnotherCommand)
{
    root.write("/sd/song.flac", "audio");
    root.write("/sd/song.LRC", "[00:00.00]Zero\r\n[00:00.10]Early\r\n[01:00.00]Later\r\n");
    ASSERT_EQ(lyrics_process_init(), 1);
    EXPECT_EQ(SCN_LYRICS_start("/sd/song.flac", 3), 0);
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    ASSERT_TRUE(wait_until([] { return Lyrics_Message_Queue_Get_Count() == 0; }));
    // Blocked before the state changes to playing; in the other order the thread could take a step
    // in between.
    lyrics_process_set_block_auto_update(1);
    audio_dec_process_set_state(AUDIO_DEC_STATE_PLAYING);
    // A command taken after the block: the thread has looked at the flags since.
    EXPECT_EQ(SCN_LYRICS_set_onoff(1), 0);
    ASSERT_TRUE(wait_until([] { return Lyrics_Message_Queue_Get_Count() == 0; }));
    // Taken while the display is blocked, so a higher count later can only come from a step made
    // after the release.
    const int pushes = overlay_device_push_count();
    EXPECT_EQ(lyrics_status.last_time.load(), 0) << "blocked: no step";
    // No command follows, so the push awaited below depends on this setter waking the thread.
    lyrics_process_set_block_auto_update(0);
    EXPECT_TRUE(wait_until([&] { return overlay_device_push_count() > pushes; }));
    // The step after the release is the usual one, play time 0 plus the 150 ms lead.
    EXPECT_EQ(lyrics_status.last_time.load(), 150);
    // The end wakes the thread whether it waits for a step or for a command.
    lyrics_process_deinit();
    EXPECT_EQ(lyrics_process_get_thread_runflag(), 0);
}

}  // namespace
