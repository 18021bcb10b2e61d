/*
 * Turns the text arguments of movie commands into ints, lyrics settings and index lists. Both
 * parsers collect into locals and write the caller's object only after the last check, which is
 * what keeps it untouched on -1. Index-list runs go through fsc2::arg_int, while the lyrics parser
 * reads its digits itself so that it can reject signs, blanks and trailing text.
 */
#include "ui_bridge/commands/fsc2_args.h"

#include "ui_bridge/commands/fsc2_arguments.h"

#include <climits>
#include <cstring>
#include <utility>

int fsc2_arg_int(char** argv, int i) { return fsc2::arg_int(argv[i]); }

int fsc2_parse_lyrics_config(const char* text, LyricsConfig* config)
{
    if (text == nullptr || config == nullptr)
        return -1;
    int values[9];
    const char* p = text;
    for (int i = 0; i < 9; i++) {
        // Nothing left where a value should begin: the text ended too soon.
        if (i > 0 && *p++ != '|')
            return -1;
        int value = 0;
        for (; *p >= '0' && *p <= '9'; p++) {
            const int digit = *p - '0';
            // Tested before the multiplication, since signed overflow is undefined: at 214748364 a
            // digit 7 still fits an int of 2147483647, a digit 8 does not.
            if (value > (INT_MAX - digit) / 10)
                return -1;
            value = value * 10 + digit;
        }
        if (*p != '|' && *p != '\0')
            return -1;
        values[i] = value;
    }
    config->x = values[0];
    config->y = values[1];
    config->line_width = values[2];
    config->line_width_unsync = values[3];
    config->area_height = values[4];
    config->max_line_num = values[5];
    config->font_size = values[6];
    config->text_color = values[7];
    config->highlight_color = values[8];
    return 0;
}

int fsc2_parse_index_list(const char* text, int count, std::vector<int>* indexes)
{
    constexpr size_t kMaxDigits = 9;
    if (text == nullptr || indexes == nullptr || count < 1)
        return -1;
    // One more run than commas: "3,,5" has three, the empty one reading as 0.
    int runs = 1;
    size_t run = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == ',') {
            runs++;
            run = 0;
        } else if (++run > kMaxDigits) {
            return -1;
        }
    }
    if (runs != count)
        return -1;
    std::vector<int> numbers;
    numbers.reserve(static_cast<size_t>(runs));
    for (const char* p = text;;) {
        const char* end = std::strchr(p, ',');
        const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        // The first pass held every run to 9 characters, so the copy leaves a terminating zero for
        // strtol.
        char digits[kMaxDigits + 1] = {};
        std::memcpy(digits, p, length);
        numbers.push_back(fsc2::arg_int(digits));
        if (end == nullptr)
            break;
        p = end + 1;
    }
    *indexes = std::move(numbers);
    return 0;
}

// 1499 gives 1, 1500 gives 2.
int fsc2_seconds_of_ms(int ms) { return static_cast<int>(ms / 1000.0 + 0.5); }
