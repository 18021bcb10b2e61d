// ftj-query: asks the Japanese engine for the candidates of a kana input, as
// the keypad would, and prints them with what the engine says of each; or
// types romaji through the keypad and prints its candidate list.
#include "ft/ftj/kbj_api.h"
#include "ft/kb_api.h"
#include "keypad/Hiragana.h"
#include "keypad/browser_multi_lang.h"
#include "tools/japanese_image.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string image;  // empty: the embedded image
    bool romaji = false;
    bool convert = false;
    bool all = false;
    bool pages = false;
    bool batch = false;
    std::string input;
};

void usage(FILE* to)
{
    std::fputs("Usage: ftj-query [OPTION]... INPUT\n"
               "       ftj-query [OPTION]... --batch\n"
               "Prints the Japanese engine's candidates for the kana INPUT, page by page, one\n"
               "line per candidate: its place, word, reading, lpos, rpos and freq; after each\n"
               "page \"more N\", and the sentence conversion's clauses when there is one.\n"
               "\n"
               "  --image FILE  load this dictionary image instead of the embedded one\n"
               "  --romaji      INPUT is romaji, typed letter by letter through the keypad\n"
               "  --convert     set configuration bit 0: conversions and sentences only\n"
               "  --all         one page of up to 200 candidates instead of pages of 10\n"
               "  --pages       print the keypad's candidate list (words joined by \"|\")\n"
               "  --batch       read one kana INPUT a line from standard input and answer\n"
               "                each after a line \"input INPUT\" (not with --romaji, --pages)\n"
               "  -h, --help    show this help and exit\n"
               "\n"
               "Exit status: 0 answered, 1 the image could not be read or loaded or the\n"
               "query failed, 2 bad arguments.\n",
               to);
}

// 0 parsed, 1 help shown, 2 bad arguments.
int parse(int argc, char** argv, Options* o)
{
    // Kept apart from the text itself, so that an empty argument still counts as an INPUT.
    bool has_input = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 1;
        } else if (a == "--image" && i + 1 < argc) {
            // Takes the value along with the option. As the last argument, --image fails the test
            // above and ends in the "missing value" message below.
            o->image = argv[++i];
        } else if (a == "--romaji") {
            o->romaji = true;
        } else if (a == "--convert") {
            o->convert = true;
        } else if (a == "--all") {
            o->all = true;
        } else if (a == "--pages") {
            o->pages = true;
        } else if (a == "--batch") {
            o->batch = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" does not come here; it is taken as INPUT.
            std::fprintf(stderr, "ftj-query: unknown option or missing value \"%s\"\n", a.c_str());
            return 2;
        } else if (!has_input) {
            o->input = a;
            has_input = true;
        } else {
            std::fprintf(stderr, "ftj-query: more than one INPUT\n");
            return 2;
        }
    }
    // Tested after the loop, so the order of the options does not matter.
    if (o->batch && (has_input || o->romaji || o->pages)) {
        std::fprintf(stderr, "ftj-query: --batch reads its inputs from standard input, as kana\n");
        return 2;
    }
    if (!has_input && !o->batch) {
        std::fprintf(stderr, "ftj-query: no INPUT (see --help)\n");
        return 2;
    }
    return 0;
}

std::u16string utf16(const std::string& utf8)
{
    // UTF-8 never decodes to more 16-bit units than it has bytes, so this size is enough, with one
    // zero unit to spare.
    std::vector<uint16_t> units(utf8.size() + 1, 0);
    // The result is used as a count of bytes, hence the halving below.
    int bytes = multi_lang_UTF8_to_UTF16(utf8.data(), static_cast<int>(utf8.size()), units.data());
    return std::u16string(units.begin(), units.begin() + bytes / 2);
}

std::string utf8(const uint16_t* units, size_t n)
{
    // Three bytes a unit are enough: a surrogate pair takes four bytes for its two units. The
    // extra byte keeps a closing zero.
    std::vector<char> out(n * 3 + 1, 0);
    multi_lang_UTF16_to_UTF8(units, static_cast<int>(n * 2), out.data());
    // Building the string from a char pointer cuts it at the first zero, so the zero filling of a
    // fixed-size field is not printed.
    return out.data();
}

std::string utf8(const uint16_t (&text)[KBJ_TEXT_UNITS])
{
    // Passes the whole array; the text ends where the other overload meets the first zero.
    return utf8(text, KBJ_TEXT_UNITS);
}

void print_cand(uint32_t place, const kbj_cand_info& c)
{
    std::printf("%u\t%s\t%s\t%d\t%d\t%d\n", place, utf8(c.word).c_str(), utf8(c.reading).c_str(), c.lpos, c.rpos,
                c.freq);
}

void print_sentence(const kbj_sentence_info& s)
{
    // No clauses means no sentence conversion, and nothing is printed.
    if (s.clause_count <= 0)
        return;
    std::printf("sentence\t%s\t%s\t%d\n", utf8(s.whole.word).c_str(), utf8(s.whole.reading).c_str(), s.whole.freq);
    // Bounded by the array as well as by the reported count.
    for (int i = 0; i < s.clause_count && i < KBJ_SENTENCE_CLAUSES; ++i) {
        const kbj_clause_info& c = s.clauses[i];
        // A clause holds no text of its own: its start and length, in units, cut its part out of
        // the whole sentence's word and reading.
        std::printf("clause\t%s\t%s\t%d\t%d\t%d\n", utf8(s.whole.word + c.word_start, c.word_len).c_str(),
                    utf8(s.whole.reading + c.reading_start, c.reading_len).c_str(), c.lpos, c.rpos, c.freq);
    }
}

// Answers one kana input and returns 0, or 1 after a failure. The configuration is set on each
// call, so each line of a batch runs under the same one.
int query(kb_handle h, const Options& o, const std::u16string& kana)
{
    if (iKB_set_config(h, o.convert ? 1 : 0) != KB_OK)
        return 1;
    // Zeroed, so the units after the copied input are its terminator; the length test below keeps
    // room for at least one.
    kbj_query_info q{};
    q.mode = KB_MODE_KANA;
    if (kana.size() > static_cast<size_t>(KBJ_TEXT_UNITS - 1)) {
        std::fprintf(stderr, "ftj-query: the input has more than %d units\n", KBJ_TEXT_UNITS - 1);
        return 1;
    }
    std::copy(kana.begin(), kana.end(), q.input);
    q.count = o.all ? 200 : KBJ_PAGE_CANDS;
    // As many entries as --all asks for in count.
    std::vector<kbj_cand_info> ext(200);
    for (;;) {
        // A new zeroed result for each page, so nothing is left over from the page before.
        auto r = std::make_unique<kbj_result_info>();
        if (o.all) {
            // Only --all sets the magic and hands over the larger array; the candidates are then
            // read from that array instead of r->cands.
            r->magic = KBJ_RESULT_MAGIC;
            r->ext_cands = ext.data();
        }
        int code = iKBJ_query(h, &q, r.get());
        if (code != KB_OK) {
            std::fprintf(stderr, "ftj-query: the query failed with %d\n", code);
            return 1;
        }
        const kbj_cand_info* page = o.all ? ext.data() : r->cands;
        // Places run on over the pages: with start 10 the first candidate printed is number 10.
        for (int i = 0; i < r->count; ++i)
            print_cand(q.start + static_cast<uint32_t>(i), page[i]);
        std::printf("more %d\n", r->more);
        if (q.start == 0)
            print_sentence(r->sentence);
        // An empty page must end the loop even if more is set, since start would not move and the
        // same page would be asked for again.
        if (!r->more || o.all || r->count == 0)
            return 0;
        q.start += static_cast<uint32_t>(r->count);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int parsed = parse(argc, argv, &o);
    // Help counts as success, so 1 from parse becomes exit status 0.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // The keypad's own set-up loads the embedded image; another one replaces its instance.
    if (multi_lang_init(8) != 8) {
        std::fprintf(stderr, "ftj-query: the embedded image does not load\n");
        return 1;
    }
    std::vector<char> image;
    std::string error;
    // The buffer is a local of main and stays alive until after multi_lang_deinit.
    if (!o.image.empty() && !load_japanese_image(o.image, &image, &error)) {
        std::fprintf(stderr, "ftj-query: %s\n", error.c_str());
        return 1;
    }
    // With --romaji this still holds the typed letters; the keypad's own text replaces it below.
    std::u16string kana = utf16(o.input);
    if (o.romaji || o.pages) {
        multi_lang_hiragana_clear_input_string();
        if (o.romaji) {
            // One unit at a time, each as a zero-terminated string, so the keypad sees the letters
            // arrive as single key presses.
            for (char16_t c : kana) {
                const uint16_t typed[2] = {c, 0};
                multi_lang_hiragana_QueryAppendUTF16(typed);
            }
        } else {
            // Plain kana with --pages needs no romaji step: it is put straight into the keypad's
            // input, and MatchJp is run on it.
            g_strJp.assign(kana.begin(), kana.end());
            MatchJp();
        }
        // What the keypad holds now is the input for query below.
        kana.assign(g_strJp.begin(), g_strJp.end());
    }
    int status = 0;
    if (o.batch) {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::printf("input\t%s\n", line.c_str());
            // A failed line makes the exit status 1 for good, but the lines after it are still
            // answered.
            status = query(MULTI_LANG_task_handle, o, utf16(line)) != 0 ? 1 : status;
        }
    } else if (o.pages) {
        static char list[32000];
        multi_lang_hiragana_GetCands(list, sizeof(list));
        std::printf("%s\n", list);
    } else {
        status = query(MULTI_LANG_task_handle, o, kana);
    }
    multi_lang_deinit();
    return status;
}
