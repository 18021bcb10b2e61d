// A movie's texts in the running player on a fresh root: what reaches the
// screen ("dev/fb0") against python3-freetype, descenders included, and the
// widths the movie measures with "GetEtcStringWidth" against the widths its
// texts are drawn with, in each of the engine's four styles.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"
#include "tests/support/screen_images.h"
#include "tests/support/text_reference.h"
#include "tools/swf_write.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TextCase {
    const char* utf8;
    std::u16string utf16;
    int size;
};

// The engine's style codes as the font engine's attribute bits: italic 1
// (oblique 0x2), bold 2 (embolden 0x1).
constexpr unsigned kStyleAttribute[4] = {0x0, 0x2, 0x1, 0x3};

// A text cell: styles 0 and 1 side by side, 2 and 3 below them, all below
// the movie's frame strip at the top.
constexpr int kCellWidth = 236;
constexpr int kFirstRow = 24;

int number_after(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1000 : std::atoi(line.c_str() + at + key.size());
}

}  // namespace

PLAYER_TEST_F(DeviceRootTest, MovieTextsShowAsPythonFreetypeDrawsThemDescendersIncludedAndMeasureAsDrawn)
{
    ASSERT_TRUE(install_board_files(root));
    install_system_font(root);
    const std::vector<TextCase> cases = {
        {"Hello, World!", u"Hello, World!", 12},
        {"Hello, World!", u"Hello, World!", 24},
        {"g p q y", u"g p q y", 12},
        {"g p q y", u"g p q y", 32},
        {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC \xCE\xBA\xCE\xB5\xCE\xAF\xCE\xBC\xCE\xB5\xCE\xBD\xCE\xBF",
         u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC \u03BA\u03B5\u03AF\u03BC\u03B5\u03BD\u03BF", 12},
    };
    // Each case in each style: where it stands, what it measures before any
    // text is drawn (frame 2), is drawn (frame 3), and measures after (frame 4).
    struct Cell {
        const TextCase* text;
        int style, x, y;
    };
    std::vector<Cell> cells;
    int block_height = 0;
    for (const TextCase& c : cases)
        block_height += 2 * c.size + 4;
    for (int style = 0; style < 4; style++) {
        int y = kFirstRow + (style / 2) * block_height;
        for (const TextCase& c : cases) {
            cells.push_back({&c, style, 4 + (style % 2) * (kCellWidth + 4), y});
            y += 2 * c.size + 4;
        }
    }
    std::string measures, draws;
    for (const Cell& cell : cells) {
        const std::string size = std::to_string(cell.text->size), style = std::to_string(cell.style);
        const std::string quoted = std::string("\"") + cell.text->utf8 + "\"";
        measures += "fsc2 SetEtcFontStyle " + size + " " + style + "\n";
        measures += "fsc2 GetEtcStringWidth " + quoted + "\n";
        draws += "text " + std::to_string(cell.x) + " " + std::to_string(cell.y) + " " + size + " " + style +
                 " FFFFFF " + quoted + "\n";
    }
    std::string script;
    auto in_frame = [&script](int frame, const std::string& actions) {
        size_t at = 0;
        while (at < actions.size()) {
            const size_t end = actions.find('\n', at);
            script += "frame " + std::to_string(frame) + ": " + actions.substr(at, end - at) + "\n";
            at = end + 1;
        }
    };
    in_frame(2, measures);
    in_frame(3, draws);
    in_frame(4, measures);
    in_frame(5, "log movie done\nstop\n");
    swf_write_options options;
    options.frame_count = 5;
    options.background = 0x000000;

    MovieRun run(root, swf_write_movie(script, options));
    ASSERT_GT(run.player().pid(), 0);
    const bool done = run.wait_done(40000);
    // Each text is flushed as it is drawn; the screen is read before the
    // player stops and draws its power-off screen.
    const std::vector<uint16_t> screen = screen_pixels(root);
    run.end();
    ASSERT_TRUE(done) << run.output();

    std::vector<int> measured, drawn;
    std::istringstream lines(run.trace());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"fsc2\":\"GetEtcStringWidth\"") != std::string::npos)
            measured.push_back(number_after(line, "\"result\":"));
        if (line.find("\"call\":\"s3wa_fontMeasureText\"") != std::string::npos)
            drawn.push_back(number_after(line, "\"width\":"));
    }
    const size_t n = cells.size();
    ASSERT_EQ(measured.size(), 2 * n);
    ASSERT_EQ(drawn.size(), n);
    for (size_t i = 0; i < n; i++) {
        const Cell& cell = cells[i];
        const std::string what = std::string(cell.text->utf8) + " at " + std::to_string(cell.text->size) +
                                 " px, style " + std::to_string(cell.style);
        const int size = cell.text->size, rows = 2 * size;
        TextReference ref = reference_text(kMicroHeiFile, 0, size, 0, kCellWidth, rows, 0, 0, cell.text->utf16,
                                           kStyleAttribute[cell.style]);
        ASSERT_TRUE(ref.ok) << ref.error;
        ASSERT_LT(ref.width, kCellWidth) << what;

        EXPECT_EQ(drawn[i], ref.width) << what << ": the drawn width";
        EXPECT_EQ(measured[i], drawn[i]) << what << ", measured before the first text";
        EXPECT_EQ(measured[n + i], drawn[i]) << what << ", measured after the texts";

        // White on black: each pixel of the box the text was drawn in (its
        // width, and rows enough for any line) is the coverage in RGB565.
        int wrong = 0, inked_below_size = 0;
        for (int r = 0; r < rows; r++)
            for (int x = 0; x < drawn[i]; x++) {
                const unsigned a = ref.rows[static_cast<size_t>(r)][static_cast<size_t>(x)];
                const uint16_t want = static_cast<uint16_t>((a >> 3) << 11 | (a >> 2) << 5 | (a >> 3));
                const uint16_t seen = screen[static_cast<size_t>((cell.y + r) * 480 + cell.x + x)];
                inked_below_size += r >= size && a != 0;
                if (seen != want && wrong++ < 3)
                    ADD_FAILURE() << what << ": row " << r << " column " << x << " shows " << std::hex << seen
                                  << " for coverage " << std::dec << a;
            }
        if (std::string(cell.text->utf8) == "g p q y") {
            EXPECT_GT(inked_below_size, 0) << what << ": the descenders reach below the size";
        }
    }
    EXPECT_TRUE(run.player().exited_normally()) << run.output();
}
