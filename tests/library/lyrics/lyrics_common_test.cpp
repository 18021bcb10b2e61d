#include "library/lyrics/lyrics_common.h"

#include "library/lyrics/lyrics_drawtext.h"
#include "library/lyrics/lyrics_process.h"
#include "library/lyrics/lyrics_sources.h"
#include "platform/board/overlay_device_control.h"
#include "tests/support/device_root.h"
#include "tests/support/lyrics_fixtures.h"
#include "text/font/qt_text.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kText = 0xC8C8C8;
constexpr unsigned kHighlight = 0xFF2469;

struct Drawn {
    std::string text;
    unsigned colour;
    int x, y;
    bool operator==(const Drawn& o) const { return text == o.text && colour == o.colour && x == o.x && y == o.y; }
};
std::ostream& operator<<(std::ostream& os, const Drawn& d)
{
    return os << "{" << d.text << " " << std::hex << d.colour << std::dec << " " << d.x << "," << d.y << "}";
}

class LyricsDisplayTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        overlay_device_reset();
        lyrics_reset_stores();
        lyrics_status.rotate_angle.store(0);
        ASSERT_EQ(lyrics_process_fb_init(), 1);
        qt_draw_records_clear();
    }
    void TearDown() override
    {
        lyrics_process_drawtext_set_font_rotateangle(0);
        lyrics_process_fb_deinit();
        lyrics_reset_stores();
    }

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
    void redraw(uint32_t t)
    {
        lyrics_common_sync_set_redraw(t);
        lyrics_common_sync_display();
    }
    void pass(uint32_t t)
    {
        lyrics_common_sync_set_playtime(t);
        lyrics_common_sync_display();
    }
    // What was drawn since the last call, and the pushes it made.
    std::vector<Drawn> drawn(int* pushes = nullptr)
    {
        std::vector<Drawn> out;
        for (const qt_draw_record& r : qt_draw_records())
            out.push_back({r.text, r.colour, r.x, r.y});
        qt_draw_records_clear();
        if (pushes != nullptr) {
            *pushes = overlay_device_push_count() - pushes_seen_;
        }
        pushes_seen_ = overlay_device_push_count();
        return out;
    }
    int pushes_seen_ = 0;
};

TEST_F(LyricsDisplayTest, RedrawBeforeTheFirstStampShowsThePagePlainThenRowsTurnAsTheyComeDue)
{
    load("[00:01.00]One\n[00:02.00]Two\n[00:02.00]Two again\n[00:03.00]Three");
    int pushes = 0;
    redraw(500);
    EXPECT_EQ(drawn(&pushes), (std::vector<Drawn>{{"One\n", kText, 16, 124},
                                                 {"Two\n", kText, 16, 156},
                                                 {"Two again\n", kText, 16, 188},
                                                 {"Three", kText, 16, 220}}));
    EXPECT_EQ(pushes, 1);
    pass(900);
    EXPECT_TRUE(drawn(&pushes).empty());
    EXPECT_EQ(pushes, 0);
    pass(1000);
    EXPECT_EQ(drawn(&pushes), (std::vector<Drawn>{{"One\n", kHighlight, 16, 124}}));
    EXPECT_EQ(pushes, 1);
    pass(1000);
    pass(1500);
    EXPECT_TRUE(drawn(&pushes).empty()) << "nothing new: no draw and no push";
    EXPECT_EQ(pushes, 0);
    pass(2500);
    EXPECT_EQ(drawn(&pushes), (std::vector<Drawn>{{"Two\n", kHighlight, 16, 156}, {"Two again\n", kHighlight, 16, 188}}));
    EXPECT_EQ(pushes, 1);
}

TEST_F(LyricsDisplayTest, AWrappedLineTakesConsecutiveRowsThatTurnTogether)
{
    // 12-pixel units on a 456-pixel line: 37, 38 and 25 units.
    load("[00:01.00]" + std::string(100, 'x'));
    redraw(10);
    std::vector<Drawn> rows = drawn();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, std::string(37, 'x'));
    EXPECT_EQ(rows[1].text, std::string(38, 'x'));
    EXPECT_EQ(rows[2].text, std::string(25, 'x'));
    int pushes = 0;
    pass(1000);
    rows = drawn(&pushes);
    ASSERT_EQ(rows.size(), 3u);
    for (const Drawn& d : rows)
        EXPECT_EQ(d.colour, kHighlight);
    EXPECT_EQ(pushes, 1);
}

TEST_F(LyricsDisplayTest, OneRowPagesShowACutLineInTheTextColour)
{
    lyrics_status.config.max_line_num = 1;
    load("[00:01.00]short\n[00:02.00]" + std::string(50, 'y') + "\n[00:03.00]end");
    redraw(1000);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"short\n", kText, 16, 124}}));
    pass(1500);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"short\n", kHighlight, 16, 124}}));
    pass(2000);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{std::string(37, 'y'), kText, 16, 124}}));
    pass(2500);
    EXPECT_TRUE(drawn().empty()) << "the search finds the same line: it stays plain";
    pass(3000);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"end", kText, 16, 124}}));
    pass(3100);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"end", kHighlight, 16, 124}}));
}

TEST_F(LyricsDisplayTest, AnEmptyLineIsSkippedAtAPageTopOnly)
{
    load("[00:01.00]\r\n[00:02.00]B\r\n[00:03.00]\r\n[00:04.00]C");
    redraw(1000);
    std::vector<std::string> texts;
    for (const Drawn& d : drawn())
        texts.push_back(d.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"B\r\n", "\r\n", "C"}));
}

TEST_F(LyricsDisplayTest, PagesTurnAtTheLineAfterThemAndASeekBackRedrawsFromTheStart)
{
    lyrics_status.config.max_line_num = 2;
    load("[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n[00:04.00]d\n[00:05.00]e");
    redraw(1000);
    EXPECT_EQ(drawn().size(), 2u);
    pass(2000);  // a page just laid out turns its due rows at the next pass
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"a\n", kHighlight, 16, 124}, {"b\n", kHighlight, 16, 156}}));
    pass(3000);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"c\n", kText, 16, 124}, {"d\n", kText, 16, 156}}));
    redraw(5500);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"e", kText, 16, 124}}));
    redraw(1200);
    EXPECT_EQ(drawn(), (std::vector<Drawn>{{"a\n", kText, 16, 124}, {"b\n", kText, 16, 156}}));
}

TEST_F(LyricsDisplayTest, RowPositionsFollowTheTextAngle)
{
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
        std::vector<qt_draw_record> records = qt_draw_records();
        qt_draw_records_clear();
        ASSERT_EQ(records.size(), 2u) << c.angle;
        EXPECT_EQ(records[0].x, c.x0) << c.angle;
        EXPECT_EQ(records[0].y, c.y0) << c.angle;
        EXPECT_EQ(records[1].x, c.x1) << c.angle;
        EXPECT_EQ(records[1].y, c.y1) << c.angle;
        EXPECT_EQ(records[0].text_angle, c.angle);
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
    // Two 11-pixel boxes, 24 tall, in 0xC8C8C8 as RGB565, from (16, 124).
    const uint16_t grey = static_cast<uint16_t>(((0xC8 >> 3) << 11) | ((0xC8 >> 2) << 5) | (0xC8 >> 3));
    EXPECT_EQ(pushed[124 * 480 + 16], grey);
    EXPECT_EQ(pushed[147 * 480 + 26], grey);
    EXPECT_EQ(pushed[124 * 480 + 27], 0);
    EXPECT_EQ(pushed[148 * 480 + 16], 0);
    EXPECT_EQ(root.read("/capture/overlay1.raw").size(), 768000u);
    lyrics_process_clear();
    EXPECT_EQ(overlay_device_live_image(), std::vector<uint16_t>(480 * 800, 0));
}

TEST_F(LyricsDisplayTest, UnsynchronisedTextWrapsAtSpacesOrWhereTheWidthRunsOut)
{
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
    lyrics_common_init();
    EXPECT_EQ(lyrics_common_unsync_split_lyrics(), 0);
}

}  // namespace
