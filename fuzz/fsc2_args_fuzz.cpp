// The movie-text parsers of the fscommand2 commands whose one argument packs
// several values. The first input byte chooses the parser (modulo their
// number), the rest is the argument text as the engine hands it over (cut at
// its first NUL). An accepted text must give the same values again when they
// are written back in the parser's own form.
#include "fuzz/fuzz_support.h"
#include "ui_bridge/commands/fsc2_args.h"
#include "ui_bridge/commands/fsc2_arguments.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "SetLrsConfig": the nine values of the lyrics layout.
void lyrics_config(const std::string& text)
{
    LyricsConfig config{};
    if (fsc2_parse_lyrics_config(text.c_str(), &config) != 0)
        return;
    const int32_t values[] = {config.x,         config.y,          config.line_width,
                              config.line_width_unsync, config.area_height, config.max_line_num,
                              config.font_size, config.text_color, config.highlight_color};
    std::string again;
    for (int32_t v : values) {
        if (v < 0)
            std::abort();
        again += (again.empty() ? "" : "|") + std::to_string(v);
    }
    LyricsConfig reread{};
    if (fsc2_parse_lyrics_config(again.c_str(), &reread) != 0 || std::memcmp(&config, &reread, sizeof config) != 0)
        std::abort();
}

// "EtcBrwDeleteSelection" and "EtcBrwAddFavoriteSong": the count as the movie
// sends it (the text's first line) and the list of indexes.
void index_list(const std::string& text)
{
    const size_t line = text.find('\n');
    const std::string count_text = line == std::string::npos ? "" : text.substr(0, line);
    const std::string list = line == std::string::npos ? text : text.substr(line + 1);
    const int count = fsc2::arg_int(count_text.c_str());
    std::vector<int> indexes;
    if (fsc2_parse_index_list(list.c_str(), count, &indexes) != 0)
        return;
    if (indexes.size() != static_cast<size_t>(count))
        std::abort();
    std::string again;
    for (int v : indexes)
        again += (again.empty() ? "" : ",") + std::to_string(v);
    std::vector<int> reread;
    if (fsc2_parse_index_list(again.c_str(), count, &reread) != 0 || reread != indexes)
        std::abort();
}

struct parser_row {
    const char* name;
    void (*run)(const std::string& text);
};

constexpr parser_row kParsers[] = {
    {"lyrics_config", lyrics_config},
    {"index_list", index_list},
};
constexpr size_t kParserCount = sizeof kParsers / sizeof kParsers[0];

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    kParsers[data[0] % kParserCount].run(text);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // The movies' own layouts and the shapes the commands answer for.
    struct example {
        size_t parser;
        const char* name;
        const char* text;
    };
    static const example kExamples[] = {
        {0, "layout", "30|124|440|420|394|8|24|16777215|16750848"},
        {0, "empty-third", "30|124||420|394|8|24|16777215|16750848"},
        {0, "comma", "30|124|440,420|394|8|24|16777215|16750848"},
        {0, "short", "30|124|440|420"},
        {0, "beyond-int", "30|124|440|420|394|8|24|2147483648|0"},
        {0, "tenth", "1|2|3|4|5|6|7|8|9|10"},
        {1, "two", "2\n3,5"},
        {1, "count-three", "3\n3,5"},
        {1, "one", "1\n0"},
        {1, "ten-digits", "1\n1234567890"},
        {1, "blanks", "2\n 4x, -1"},
        {1, "empty-run", "3\n1,,2"},
        {1, "huge-count", "2147483647\n1,2"},
    };
    std::vector<FuzzSeed> seeds;
    for (const example& e : kExamples)
        seeds.push_back({std::string(kParsers[e.parser].name) + "-" + e.name,
                         std::string(1, static_cast<char>(e.parser)) + e.text});
    return seeds;
}
