// Text of a stand-in movie through the engine's font services: what the
// engine's alpha buffer holds (against python3-freetype), code-page text,
// font ids, and a hold a script leaves open.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/swf_engine/swf_engine.h"
#include "system/base/char_encoding.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/text_reference.h"
#include "text/font/font.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"

namespace {

// Fixture that plays a small scripted movie in the running host and then judges it by the trace
// file the engine writes. The tests look for calls in the trace by their quoted names, and
// TearDown checks the same trace for faults common to all tests.
class TextMovieTest : public DeviceRootTest {
protected:
    // Lies in the test's own device root, so each test reads only its own calls. The root belongs
    // to the base class and already exists when this member is initialised.
    std::string trace = root.dir() + "/trace.jsonl";
    // Set by a test whose script leaves the font held on purpose; otherwise TearDown takes a hold
    // found in the trace as a failure.
    bool expect_held = false;

    void SetUp() override
    {
        // The font, the trace variable and the message queue are all in place before
        // ui_host_start(), so the host finds them when it begins to work.
        install_system_font(root);
        captured_stdout([] { Font_initialize(); });
        setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        ui_host_start();
        set_state_mode(0);
    }
    void TearDown() override
    {
        // The host stops first, since it uses the queue and the font that are taken down after it.
        // The trace is read only once the host has stopped.
        ui_host_stop();
        SCN_Message_Queue_Destroy();
        Font_destroy();
        setting_SetDisplayLanguage(0, 0);
        for (const std::string& line : swf_trace_lines(trace)) {
            EXPECT_EQ(line.find("\"FAIL\""), std::string::npos) << line;
            EXPECT_EQ(line.find("\"CONCURRENT\""), std::string::npos) << line;
            if (!expect_held) {
                EXPECT_EQ(line.find("\"FONT_HELD\""), std::string::npos) << line;
            }
        }
    }
    // Plays the script to the end of its start actions; the trace can be read as soon as this
    // returns. An ASSERT that fails in here leaves only this helper, and the test itself goes on.
    void run(const std::string& script)
    {
        root.write("/nand2/ui.swf", swf_write_movie(script, swf_write_options{}));
        ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
        // The timer handler is called directly, so the step happens now and on this thread instead
        // of when a real alarm arrives.
        TimerProc(SIGALRM);
    }
    // Keeps the order of the trace, so index 0 belongs to the first matching call of the script.
    std::vector<std::string> lines_with(const std::string& text)
    {
        std::vector<std::string> out;
        for (const std::string& line : swf_trace_lines(trace))
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Reads a number from one trace line, or -1 if the field is missing. The name is followed by a
    // quote and a colon and preceded by a quote, hence the 3: for "width" the digits start 8
    // characters after the match. strtol stops at the first character that is no digit.
    static long field(const std::string& line, const std::string& name)
    {
        const size_t at = line.find("\"" + name + "\":");
        return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + name.size() + 3, nullptr, 10);
    }
};

TEST_F(TextMovieTest, TheAlphaBufferHoldsTheLineAsTheReferenceImageAndIdsCountFromOne)
{
    run("on start: text 10 100 24 0 FFFFFF \"Ag 12\"\n"
        "on start: text 10 200 24 0 FF0000 \"Ag 12\"\n");
    std::vector<std::string> gets = lines_with("\"s3wa_fontGet\"");
    ASSERT_EQ(gets.size(), 2u);
    // The closing brace belongs to the search text, so a result of 10 or 12 would not pass as 1.
    EXPECT_NE(gets[0].find("\"result\":1}"), std::string::npos) << gets[0];
    EXPECT_NE(gets[1].find("\"result\":2}"), std::string::npos) << gets[1];
    std::vector<std::string> measures = lines_with("\"s3wa_fontMeasureText\"");
    ASSERT_EQ(measures.size(), 2u);
    const long width = field(measures[0], "width");
    std::vector<std::string> draws = lines_with("\"s3wa_fontDrawText\"");
    ASSERT_EQ(draws.size(), 2u);
    // The rows the engine asked for: the second of its arguments.
    const size_t args = draws[0].find("\"args\":[") + 8;
    const int rows = std::atoi(draws[0].c_str() + draws[0].find(',', args) + 1);
    // The characters are 24 pixels as measured, and the box holds the whole
    // line: no ink of the reference lies below it, "g" reaches below row 24.
    TextReference tall = reference_text(kMicroHeiFile, 0, 24, 0, static_cast<int>(width), 96, 0, 0, u"Ag 12");
    ASSERT_TRUE(tall.ok) << tall.error;
    EXPECT_EQ(width, tall.width);
    int below_size = 0;
    for (int r = 24; r < 96; r++)
        for (long x = 0; x < width; x++) {
            below_size += tall.rows[r][static_cast<size_t>(x)] != 0;
            if (r >= rows) {
                ASSERT_EQ(tall.rows[r][static_cast<size_t>(x)], 0u) << "ink below the box, row " << r;
            }
        }
    // Makes sure that the text does reach below row 24; otherwise the check of the box would prove
    // little.
    EXPECT_GT(below_size, 0);
    // A second reference at exactly the box the engine chose, for the comparison byte by byte.
    TextReference ref = reference_text(kMicroHeiFile, 0, 24, 0, static_cast<int>(width), rows, 0, 0, u"Ag 12");
    ASSERT_TRUE(ref.ok) << ref.error;
    const size_t at = draws[0].find("\"alpha\":\"") + 9;
    const std::string hex = draws[0].substr(at, draws[0].find('"', at) - at);
    // Two hex digits per byte and three padding bytes per row: a width of 57 and 30 rows give 60 *
    // 30 * 2 = 3600 digits.
    ASSERT_EQ(hex.size(), static_cast<size_t>((width + 3) * rows * 2));
    int wrong = 0;
    for (int r = 0; r < rows; r++)
        for (long x = 0; x < width + 3; x++) {
            const unsigned v = static_cast<unsigned>(std::stoul(hex.substr(static_cast<size_t>((r * (width + 3) + x) * 2), 2), nullptr, 16));
            // The last three columns are padding and must be 0, because the engine's buffer starts
            // out cleared here.
            const unsigned want = x < width ? ref.rows[r][static_cast<size_t>(x)] : 0;
            if (v != want && wrong++ < 3)
                ADD_FAILURE() << "row " << r << " column " << x << ": " << v << " vs " << want;
        }
    // Blended over the UI buffer where the text stands; the red one on the
    // white background shows its descender below row 24 too.
    int lit = 0, red_below = 0;
    for (int y = 100; y < 124; y++)
        for (long x = 10; x < 10 + width; x++)
            lit += g_devInfo.ui_buffer[y * 480 + x] == 0xFFFF;
    // The second text starts at row 200, so row 224 is the first below its 24 pixel characters,
    // and the box ends at 200 + rows.
    for (int y = 224; y < 200 + rows; y++)
        for (long x = 10; x < 10 + width; x++)
            red_below += g_devInfo.ui_buffer[y * 480 + x] != 0xFFFF;
    EXPECT_GT(lit, 0);
    EXPECT_GT(red_below, 0);
    EXPECT_EQ(lines_with("\"s3wa_fontRelease\"").size(), 2u);
}

TEST_F(TextMovieTest, CodePageBytesMeasureAsTheirUtf16)
{
    ASSERT_TRUE(install_codepage_tables(root));
    // The language and the code page are set after the host has started but before the movie runs,
    // so the text of the script is already converted with them.
    setting_SetDisplayLanguage(1, 0);
    ASSERT_EQ(CHAR_ENCODING_SetCodePage(1), 0);
    // "가나" in CP949 (iconv -f UTF-8 -t CP949), then as UTF-8 text.
    run("on start: text-cp 20 b0a1b3aa\n"
        "on start: text 0 300 20 0 FFFFFF \"\xEA\xB0\x80\xEB\x82\x98\"\n");
    std::vector<std::string> measures = lines_with("\"s3wa_fontMeasureText\"");
    ASSERT_EQ(measures.size(), 2u);
    // Index 0 is the code-page line and index 1 the UTF-8 line, in script order. The four bytes
    // count as 2 because the fit is given in UTF-16 units.
    EXPECT_EQ(field(measures[0], "fit"), 2);
    EXPECT_EQ(field(measures[1], "fit"), 2);
    EXPECT_GT(field(measures[1], "width"), 0);
    EXPECT_EQ(field(measures[0], "width"), field(measures[1], "width"));
}

TEST_F(TextMovieTest, AHoldTheMovieLeavesOpenIsMarkedAndReleasedByTheHost)
{
    // The script gets the font and never releases it, so the mark in the trace is wanted here.
    expect_held = true;
    // The capture surrounds the whole run, because the host reports the open hold while the movie
    // is being driven.
    std::string said = captured_stdout([&] { run("on start: font get 20 1\n"); });
    EXPECT_EQ(lines_with("\"FONT_HELD\"").size(), 1u);
    EXPECT_NE(said.find("[flash_font_release_open_hold] ERROR - s3wi_handlePlayerEvent returned holding the font"),
              std::string::npos)
        << said;
    bool free_now = false;
    // Tried from another thread, since the movie ran on this one and a hold left here would not
    // show reliably to its own thread.
    std::thread([&] {
        if (pthread_mutex_trylock(&font_mutex) == 0) {
            free_now = true;
            pthread_mutex_unlock(&font_mutex);
        }
    }).join();
    EXPECT_TRUE(free_now) << "the lyrics and the string-width command can measure again";
}

TEST_F(TextMovieTest, ExternalTextAndPairedGetsLeaveNoHold)
{
    // The script releases once, yet the trace must show two releases: the second belongs to the
    // external text, which takes and returns a hold of its own. TearDown then checks that no hold
    // was marked.
    run("on start: font get 20 0\n"
        "on start: font release\n"
        "on start: exttext 10 10 20 FFFFFF 0 \"Hello\"\n");
    std::vector<std::string> ext = lines_with("\"s3wa_externalFontDrawText\"");
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_NE(ext[0].find("\"result\":1}"), std::string::npos) << ext[0];
    EXPECT_EQ(lines_with("\"s3wa_fontRelease\"").size(), 2u);
}

}  // namespace
