/*
 * Loads LRC text into the shared lyrics stores, sets the play time by hand and compares the
 * overlay plane with an expected image built from rows of text. The display steps are called
 * directly: load() parses a song, redraw() lays out the page for a time, and pass() advances it.
 * Stores, font and text angle are global, so the fixture prepares them before a test and clears
 * them after it. The last test drives the splitter for text without stamps and reads its lines
 * instead of the plane.
 */
#include "library/lyrics/lyrics_common.h"

#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_process.h"
#include "library/lyrics/lyrics_sources.h"
#include "platform/board/overlay_device_control.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/lyrics_fixtures.h"
#include "tests/support/overlay_text.h"
#include "text/font/font.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {


constexpr unsigned kText = 0xC8C8C8;
constexpr unsigned kHighlight = 0xFF2469;

class LyricsDisplayTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        // Half-EM boxes: an ASCII character is 12 pixels wide at the lyrics' 24.
        install_box_system_font(root);
        Font_initialize();
        overlay_device_reset();
        lyrics_reset_stores();
        lyrics_status.rotate_angle.store(0);
        ASSERT_EQ(lyrics_process_fb_init(), 1);
    }
    void TearDown() override
    {
        // RowPositionsFollowTheTextAngle ends at 270 degrees and the angle is global, so it goes
        // back to 0 for the next test.
        lyrics_process_drawtext_set_font_rotateangle(0);
        lyrics_process_fb_deinit();
        lyrics_reset_stores();
        Font_destroy();
    }

    // Sizes are in bytes, two for each UTF-16 unit: "[00:01.00]ab" has 12 units and fills 24
    // bytes. The raw text can be cleared once parsed, as the display works from the parsed lines;
    // its time and display data are set up last, when those lines exist.
    void load(const std::string& lrc)
    {
        lyrics_common_init();
        std::u16string u = lyrics_utf16(lrc);
        lyrics_common_alloc_buffer(static_cast<int>(u.size() * 2));
        std::memcpy(Lyrics_Buffer, u.data(), u.size() * 2);
        Lyrics_Buffer_Size = static_cast<int>(u.size() * 2);
        ASSERT_EQ(lyrics_common_sync_parse_lyrics(LYRICS_TEXT_LRC), 1);
        lyrics_common_clearbuffer();
        lyrics_common_sync_init_time();
        lyrics_common_sync_init_display_data();
    }
    // Lays out the page for time t afresh, with rows in the text colour even when their stamps
    // have passed; the highlight comes with a later pass().
    void redraw(uint32_t t)
    {
        lyrics_common_sync_set_redraw(t);
        lyrics_common_sync_display();
    }
    // An ordinary step at time t: turns rows that have come due or goes on to the next page, and
    // draws nothing when neither applies.
    void pass(uint32_t t)
    {
        lyrics_common_sync_set_playtime(t);
        lyrics_common_sync_display();
    }
    // The plane shows what the expected drawing shows.
    void expect_shown(const char* when)
    {
        std::string why = shown.differs_from(overlay_device_live_image());
        EXPECT_EQ(why, "") << when;
    }
    // Pushes of the plane since the last call.
    int pushes()
    {
        const int seen = overlay_device_push_count() - pushes_seen_;
        pushes_seen_ = overlay_device_push_count();
        return seen;
    }
    // The expected plane: page() starts it over and draw() adds to it, so a turned row is painted
    // over its plain one.
    OverlayText shown;
    int pushes_seen_ = 0;
};

TEST_F(LyricsDisplayTest, RedrawBeforeTheFirstStampShowsThePagePlainThenRowsTurnAsTheyComeDue)
{
    load("[00:01.00]One\n[00:02.00]Two\n[00:02.00]Two again\n[00:03.00]Three");
    redraw(500);
    shown.page({{"One\n", kText, 16, 124}, {"Two\n", kText, 16, 156}, {"Two again\n", kText, 16, 188}, {"Three", kText, 16, 220}});
    expect_shown("the page");
    EXPECT_EQ(pushes(), 1);
    pass(900);
    expect_shown("nothing due");
    EXPECT_EQ(pushes(), 0);
    pass(1000);
    shown.draw({{"One\n", kHighlight, 16, 124}});
    expect_shown("the first row turned");
    EXPECT_EQ(pushes(), 1);
    pass(1000);
    pass(1500);
    expect_shown("nothing new: no draw");
    EXPECT_EQ(pushes(), 0) << "and no push";
    // 2500 passes the stamp 2000 that two rows share, so both turn in one step with one push.
    pass(2500);
    shown.draw({{"Two\n", kHighlight, 16, 156}, {"Two again\n", kHighlight, 16, 188}});
    expect_shown("both rows of the same stamp turned");
    EXPECT_EQ(pushes(), 1);
}

TEST_F(LyricsDisplayTest, AWrappedLineTakesConsecutiveRowsThatTurnTogether)
{
    // 12-pixel units on a 456-pixel line: 37, 38 and 25 units.
    load("[00:01.00]" + std::string(100, 'x'));
    redraw(10);
    shown.page({{std::string(37, 'x'), kText, 16, 124}, {std::string(38, 'x'), kText, 16, 156},
                {std::string(25, 'x'), kText, 16, 188}});
    expect_shown("three rows");
    // Takes the layout's push out of the count, so that the last check counts the turn alone.
    pushes();
    pass(1000);
    shown.draw({{std::string(37, 'x'), kHighlight, 16, 124}, {std::string(38, 'x'), kHighlight, 16, 156},
                {std::string(25, 'x'), kHighlight, 16, 188}});
    expect_shown("all three turned");
    EXPECT_EQ(pushes(), 1);
}

TEST_F(LyricsDisplayTest, OneRowPagesShowACutLineInTheTextColour)
{
    lyrics_status.config.max_line_num = 1;
    load("[00:01.00]short\n[00:02.00]" + std::string(50, 'y') + "\n[00:03.00]end");
    redraw(1000);
    shown.page({{"short\n", kText, 16, 124}});
    expect_shown("1000");
    pass(1500);
    shown.draw({{"short\n", kHighlight, 16, 124}});
    expect_shown("1500");
    pass(2000);
    // Of the 50 units the one row shows 37; the other 13 get no page of their own, as the next
    // page is "end".
    shown.page({{std::string(37, 'y'), kText, 16, 124}});
    expect_shown("2000");
    pass(2500);
    expect_shown("the search finds the same line: it stays plain");
    pass(3000);
    shown.page({{"end", kText, 16, 124}});
    expect_shown("3000");
    pass(3100);
    shown.draw({{"end", kHighlight, 16, 124}});
    expect_shown("3100");
}

TEST_F(LyricsDisplayTest, AnEmptyLineIsSkippedAtAPageTopOnly)
{
    load("[00:01.00]\r\n[00:02.00]B\r\n[00:03.00]\r\n[00:04.00]C");
    redraw(1000);
    // The empty first line is due at 1000, yet the page starts at B. The empty line between B and
    // C keeps its row at 156, which puts C at 188.
    shown.page({{"B\r\n", kText, 16, 124}, {"\r\n", kText, 16, 156}, {"C", kText, 16, 188}});
    expect_shown("B, an empty row, C");
}

TEST_F(LyricsDisplayTest, PagesTurnAtTheLineAfterThemAndASeekBackRedrawsFromTheStart)
{
    lyrics_status.config.max_line_num = 2;
    load("[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n[00:04.00]d\n[00:05.00]e");
    redraw(1000);
    shown.page({{"a\n", kText, 16, 124}, {"b\n", kText, 16, 156}});
    expect_shown("first page");
    pass(2000);  // a page just laid out turns its due rows at the next pass
    shown.draw({{"a\n", kHighlight, 16, 124}, {"b\n", kHighlight, 16, 156}});
    expect_shown("turned");
    pass(3000);
    shown.page({{"c\n", kText, 16, 124}, {"d\n", kText, 16, 156}});
    expect_shown("second page");
    redraw(5500);
    shown.page({{"e", kText, 16, 124}});
    expect_shown("last page");
    redraw(1200);
    shown.page({{"a\n", kText, 16, 124}, {"b\n", kText, 16, 156}});
    expect_shown("back to the first page");
}

TEST_F(LyricsDisplayTest, RowPositionsFollowTheTextAngle)
{
    // Each case turns the upright points (16, 124) and (16, 156) on the 480 x 800 plane. For the
    // first, 90 degrees gives (479 - 124, 16) = (355, 16), 180 gives (479 - 16, 799 - 124) = (463,
    // 675) and 270 gives (124, 799 - 16) = (124, 783). The 32 pixels to the next row then run
    // along x or y, up or down, with the angle.
    struct Case {
        int angle;
        int x0, y0, x1, y1;
    } cases[] = {
        {0, 16, 124, 16, 156},
        {90, 355, 16, 323, 16},
        {180, 463, 675, 463, 643},
        {270, 124, 783, 156, 783},
    };
    for (const Case& c : cases) {
        lyrics_process_drawtext_set_font_rotateangle(c.angle);
        load("[00:01.00]a\n[00:02.00]b");
        redraw(100);
        shown.page({{"a\n", kText, c.x0, c.y0}, {"b\n", kText, c.x1, c.y1}}, 24, c.angle);
        expect_shown(("angle " + std::to_string(c.angle)).c_str());
    }
}

TEST_F(LyricsDisplayTest, TheDrawnPlaneIsWhatThePushCaptures)
{
    load("[00:01.00]ab");
    redraw(100);
    std::vector<uint16_t> live = overlay_device_live_image();
    std::vector<uint16_t> pushed = overlay_device_pushed_image();
    ASSERT_EQ(pushed.size(), 480u * 800u);
    EXPECT_EQ(live, pushed);
    shown.page({{"ab", kText, 16, 124}});
    EXPECT_EQ(shown.differs_from(pushed), "");
    // Two boxes from (16, 124): lit inside, dark between the rows.
    EXPECT_NE(pushed[134 * 480 + 20], 0);
    // An index is row times 480 plus column: this is (20, 180), below the one 24-pixel row that
    // starts at 124.
    EXPECT_EQ(pushed[180 * 480 + 20], 0);
    EXPECT_EQ(root.read("/capture/overlay1.raw").size(), 768000u);
    lyrics_process_clear();
    EXPECT_EQ(overlay_device_live_image(), std::vector<uint16_t>(480 * 800, 0));
}

TEST_F(LyricsDisplayTest, UnsynchronisedTextWrapsAtSpacesOrWhereTheWidthRunsOut)
{
    // A line holds 36 units of 12 pixels. The 49 units of the first text break at the space, which
    // is dropped; 50 units without a space break after 36 and leave 14. CR LF, LF and CR each end
    // a line, and an empty line is kept as its own "\r\n". A tab becomes one space.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string(24, 'a') + " " + std::string(24, 'b'), {std::string(24, 'a'), std::string(24, 'b')}},
        {std::string(50, 'c'), {std::string(36, 'c'), std::string(14, 'c')}},
        {"a\r\n\r\nb\nc\rd", {"a", "\r\n", "b", "c", "d"}},
        {"tab\there", {"tab here"}},
    };
    for (const Case& c : cases) {
        lyrics_common_init();
        std::u16string u = lyrics_utf16(c.text);
        lyrics_common_alloc_buffer(static_cast<int>(u.size() * 2));
        std::memcpy(Lyrics_Buffer, u.data(), u.size() * 2);
        Lyrics_Buffer_Size = static_cast<int>(u.size() * 2);
        EXPECT_EQ(lyrics_common_unsync_split_lyrics(), 1);
        EXPECT_EQ(lyrics_unsync_lines(), c.lines) << c.text;
    }
    // A fresh init leaves no text to split, which gives 0 instead of 1.
    lyrics_common_init();
    EXPECT_EQ(lyrics_common_unsync_split_lyrics(), 0);
}

}  // namespace
