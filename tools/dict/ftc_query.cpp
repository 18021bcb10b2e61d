// ftc-query: asks the Chinese engine for the candidates of a key input, as
// the keypad would, and prints them with what the engine says of each; or
// prints the input codes of characters.
#include "ft/ft_container.h"
#include "ft/ftc/kbc_api.h"
#include "ft/kb_api.h"
#include "keypad/browser_multi_lang.h"
#include "tools/dict/ftd_writer.h"
#include "tools/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Filled once by parse_args and then only read; a batch run works on a copy whose text is replaced
// for each line. The defaults stand for options that were not given.
struct Options {
    std::string image;  // empty: the embedded image
    int language = KB_LANG_CHINESE;
    int mode = 1;
    // Kept apart from the mask because a mask of 0 is a valid request; without the flag the
    // configuration's own class bits stay.
    bool has_class = false;
    uint32_t class_mask = 0;
    bool has_config = false;
    uint32_t config = 0;
    std::string fuzzy;
    bool all = false;
    bool batch = false;  // INPUTs from stdin, one a line
    bool encodes = false;
    // Tells an INPUT given as an empty string from no INPUT at all; text is empty in both cases.
    bool has_text = false;
    std::string text;
    // The user dictionary.
    std::vector<std::string> selects;  // TEXT[:SPELLING]
    std::string udb;                   // empty: none
    std::vector<std::string> commits;
    uint32_t commit_flags = 15;  // the engine's own commit flags
    std::vector<std::string> deletes;
    bool commit_cands = false;
    bool iterate = false;
    bool use_rate = false;
    // 0 means no move, so --expand 0 counts as no step.
    uint32_t expand = 0;
};

// The stream is the caller's choice: --help prints to stdout, and main prints to stderr after
// wrong arguments.
void usage(FILE* to)
{
    std::fputs("Usage: ftc-query [OPTION]... INPUT\n"
               "       ftc-query [OPTION]... --encodes CHARS\n"
               "Prints the Chinese engine's candidates for INPUT (letters, digits as 12-key\n"
               "keys, ' and ?; in stroke input, mode 2, h s p n z as the five strokes and\n"
               "radicals as they are), page by page, one line per candidate: its place, its text,\n"
               "word_indexes, key_counts, encode and flags; after each page \"more N\".\n"
               "With --encodes, prints each character of CHARS with its input codes.\n"
               "\n"
               "  --image FILE     load this dictionary image instead of the embedded one\n"
               "  --lang N         the language of the load (default 135)\n"
               "  --mode N         the input mode (default 1, pinyin; 2 strokes, 4 cangjie,\n"
               "                   9 wubi, 11 quick cangjie)\n"
               "  --class MASK     the character classes offered (the low five bits)\n"
               "  --config WORD    the whole configuration word\n"
               "  --fuzzy PAIRS    fuzzy syllables, such as z/zh,an/ang\n"
               "  --all            one page of up to 400 candidates instead of pages of 31\n"
               "  --batch          read the INPUTs from standard input, one a line, each\n"
               "                   answered after a line \"input INPUT\"\n"
               "  --select TEXT[:SPELLING]\n"
               "                   a candidate chosen before INPUT (repeatable, in order); the\n"
               "                   spelling's syllables are parted by ', as zhong'guo; without\n"
               "                   INPUT the query lists what continues the last one\n"
               "  --udb FILE       attach the user dictionary block of FILE (a new one: 32768\n"
               "                   zero bytes) and write it back after the run; a damaged or\n"
               "                   empty one is refused and left as it is\n"
               "  --commit WORD    store a word of 2 to 8 characters (repeatable)\n"
               "  --flags WORD     the commit flags of --commit (default 15)\n"
               "  --commit-cands   learn the --select candidates as chosen one after the other\n"
               "  --delete WORD    remove a stored word (repeatable)\n"
               "  --iterate        print the stored words: text, spelling, level, new\n"
               "  --use-rate       print the share of the block in use, in percent\n"
               "  --expand SIZE    move the user dictionary into a block of SIZE bytes (a\n"
               "                   multiple of 4)\n"
               "  -h, --help       show this help and exit\n"
               "\n"
               "The user dictionary's steps run in this order: expand, commit, delete,\n"
               "commit-cands, iterate, use-rate; then the query, when INPUT is given or\n"
               "--select is without --commit-cands.\n"
               "\n"
               "Exit status: 0 on success, 1 when a FILE cannot be read or the engine refuses,\n"
               "2 for wrong arguments.\n",
               to);
}

// Takes a whole 32-bit number in C notation, since base 0 lets the prefix choose: "31" and "0x1F"
// both give 31, "010" gives 8. *out is untouched on failure.
bool parse_number(const char* text, uint32_t* out)
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an older error left here
    // would refuse a good number.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    // end == text catches a text with no digits and *end catches trailing characters as in "12x".
    // The last test matters where unsigned long has 64 bits and strtoul itself accepts more than
    // 32.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// No length is passed on, so the units must end in a zero.
std::string utf8_of(const uint16_t* units)
{
    return ftd_utf8(reinterpret_cast<const char16_t*>(units));
}

// False means the run is over, for --help as well as for errors: *status comes in as 2 and only
// --help changes it, to 0. Rules that join several options are checked after the loop, so the
// order of options on the command line does not matter.
bool parse_args(int argc, char** argv, Options* o, int* status)
{
    std::vector<std::string> operands;
    // Takes i by reference, so the loop steps over the value it consumed. The value is not
    // examined, so it may itself begin with a dash.
    auto value = [&](int& i, const char* name) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ftc-query: %s needs a value\n", name);
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        uint32_t n = 0;
        const char* v = nullptr;
        if (arg == "-h" || arg == "--help") {
            // Acts at once: arguments after --help are never looked at, while an error before it
            // has already ended the parse.
            usage(stdout);
            *status = 0;
            return false;
        } else if (arg == "--all") {
            o->all = true;
        } else if (arg == "--batch") {
            o->batch = true;
        } else if (arg == "--encodes") {
            o->encodes = true;
        } else if (arg == "--commit-cands") {
            o->commit_cands = true;
        } else if (arg == "--iterate") {
            o->iterate = true;
        } else if (arg == "--use-rate") {
            o->use_rate = true;
        } else if (arg == "--image" || arg == "--fuzzy" || arg == "--udb") {
            if ((v = value(i, arg.c_str())) == nullptr)
                return false;
            (arg == "--image" ? o->image : arg == "--udb" ? o->udb : o->fuzzy) = v;
        } else if (arg == "--select" || arg == "--commit" || arg == "--delete") {
            // These three collect their values in the order given, and the steps later run in that
            // order; for the single-valued options the last one given wins.
            if ((v = value(i, arg.c_str())) == nullptr)
                return false;
            (arg == "--select" ? o->selects : arg == "--commit" ? o->commits : o->deletes).push_back(v);
        } else if (arg == "--lang" || arg == "--mode" || arg == "--class" || arg == "--config" ||
                   arg == "--expand" || arg == "--flags") {
            if ((v = value(i, arg.c_str())) == nullptr)
                return false;
            if (!parse_number(v, &n)) {
                std::fprintf(stderr, "ftc-query: %s: \"%s\" is no number\n", arg.c_str(), v);
                return false;
            }
            // The refusing --expand branch stands before the storing one, so only multiples of 4
            // reach o->expand. --class drops the bits above the low five: 0x3F is kept as 0x1F.
            if (arg == "--lang")
                o->language = static_cast<int>(n);
            else if (arg == "--mode")
                o->mode = static_cast<int>(n);
            else if (arg == "--class")
                o->has_class = true, o->class_mask = n & 0x1F;
            else if (arg == "--expand" && n % 4 != 0) {
                std::fprintf(stderr, "ftc-query: --expand: %u is no multiple of 4, as a user dictionary's size is\n", n);
                return false;
            } else if (arg == "--expand")
                o->expand = n;
            else if (arg == "--flags")
                o->commit_flags = n;
            else
                o->has_config = true, o->config = n;
        } else if (arg == "--") {
            // Everything after -- is an operand, which is how an INPUT that begins with a dash can
            // be given.
            for (++i; i < argc; ++i)
                operands.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "ftc-query: unknown option \"%s\"\n", arg.c_str());
            return false;
        } else {
            // A lone "-" also lands here, because the option test above needs more than one
            // character.
            operands.push_back(arg);
        }
    }
    // --udb alone is not a step: it attaches the dictionary for a query, so it does not excuse a
    // missing INPUT below.
    bool udb_steps = !o->commits.empty() || !o->deletes.empty() || o->commit_cands || o->iterate || o->use_rate ||
                     o->expand != 0;
    if (udb_steps && o->udb.empty()) {
        std::fprintf(stderr, "ftc-query: the user dictionary's steps need --udb FILE\n");
        return false;
    }
    if (o->commit_cands && o->selects.empty()) {
        std::fprintf(stderr, "ftc-query: --commit-cands needs --select\n");
        return false;
    }
    // Three cases are refused: several operands, nothing to do at all, and any operand beside
    // --batch, where the lines of standard input are the INPUTs.
    if (operands.size() > 1 || (operands.empty() && !udb_steps && o->selects.empty() && !o->batch) ||
        (o->batch && !operands.empty())) {
        std::fprintf(stderr, "ftc-query: %s\n", operands.empty() ? "no INPUT given" : "more than one INPUT");
        return false;
    }
    o->has_text = !operands.empty();
    if (o->has_text)
        o->text = operands[0];
    return true;
}

// The pairs "a/b,c/d"; false when one is malformed.
bool parse_fuzzy(const std::string& text, std::vector<kbc_fuzzy_pair>* pairs)
{
    // The <= lets a trailing comma be seen: for "a/b," the second round starts at 4, the text's
    // size, finds an empty item without a slash and refuses the list. Pairs read before a
    // malformed one stay in *pairs, so a caller must drop them on false.
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Each side must hold 1 to 7 characters. The first slash parts them, so a further slash
        // would belong to the second side.
        size_t slash = item.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 >= item.size() || slash > 7 ||
            item.size() - slash - 1 > 7)
            return false;
        kbc_fuzzy_pair p;
        // The copies below write no terminator; the units after each side are zero because of
        // this.
        std::memset(&p, 0, sizeof(p));
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into the
        // wider unit where char is signed.
        for (size_t i = 0; i < slash; ++i)
            p.first[i] = static_cast<unsigned char>(item[i]);
        // For "z/zh" the slash is at 1, so i runs over 2 and 3 and fills second[0] with z and
        // second[1] with h.
        for (size_t i = slash + 1; i < item.size(); ++i)
            p.second[i - slash - 1] = static_cast<unsigned char>(item[i]);
        pairs->push_back(p);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return !pairs->empty();
}

// Joins with commas and no spaces, so {3, 7} gives "3,7"; n of 0 gives an empty string.
std::string list_of(const uint16_t* values, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i ? "," : "") + std::to_string(values[i]);
    return s;
}

// Prints one candidate as tab-separated fields. The place counts on across pages, since query adds
// the page's start to the index.
void print_cand(uint32_t place, const kbc_cand_info& c)
{
    // The text's length, capped at 31 units, also decides how many word_indexes and key_counts are
    // printed, so the entries past the text do not show.
    size_t chars = 0;
    while (chars < 31 && c.text[chars] != 0)
        ++chars;
    std::string counts;
    for (size_t i = 0; i < chars; ++i)
        counts += (i ? "," : "") + std::to_string(c.key_counts[i]);
    std::printf("%u\t%s\tword_indexes=%s\tkey_counts=%s\tencode=%s\tflags=0x%x\n", place, utf8_of(c.text).c_str(),
                list_of(c.word_indexes, chars).c_str(), counts.c_str(), utf8_of(c.encode).c_str(), c.flags);
}

// A chosen candidate from TEXT[:SPELLING]; without a spelling, a commit
// takes each character's first input code in the query's mode (the
// association takes every reading). False for a malformed one.
bool chosen_of(kb_handle h, const Options& o, const std::string& arg, bool commit, kbc_cand_info* c)
{
    // Only the first colon parts the two. "TEXT:" is accepted with an empty spelling, and because
    // a colon was found, the lookup of input codes below is skipped for it.
    size_t colon = arg.find(':');
    std::u16string text, spelling;
    if (!ftd_utf16(arg.substr(0, colon), &text) || text.empty() || text.size() > 31)
        return false;
    if (colon != std::string::npos && (!ftd_utf16(arg.substr(colon + 1), &spelling) || spelling.size() > 31))
        return false;
    // The loops below copy units without a terminator and set only some fields, so everything else
    // in the candidate must start as zero.
    std::memset(c, 0, sizeof(*c));
    for (size_t i = 0; i < text.size(); ++i)
        c->text[i] = text[i];
    // Builds the spelling that the user left out, in the same form as a typed one: the codes of
    // the characters joined by apostrophes.
    if (colon == std::string::npos && commit) {
        for (size_t i = 0; i < text.size(); ++i) {
            uint16_t codes[1][32];
            // Goes in as the room in codes, here one row, and comes back as the number of codes
            // found, as print_encodes uses it.
            int n = 1;
            // One character without a code drops the whole spelling, including parts already
            // gathered: encode and key_counts are filled only further down and so stay zero.
            if (iKBC_get_encodes(h, o.mode, static_cast<uint16_t>(text[i]), codes, &n) != KB_OK)
                return true;  // no code: the candidate goes without a spelling
            std::u16string part(reinterpret_cast<const char16_t*>(codes[0]));
            spelling += (i ? u"'" : u"") + part;
        }
    }
    // Each character consumed its syllable and the apostrophe after it.
    size_t k = 0, run = 0;
    // Runs one step past the last unit so that the final syllable is closed too. For zhong'guo the
    // apostrophe at 5 stores 5 + 1 = 6, and the end at 9 stores 3 with nothing added, as no
    // apostrophe follows.
    for (size_t i = 0; i <= spelling.size() && k < 32; ++i) {
        if (i == spelling.size() || spelling[i] == u'\'') {
            c->key_counts[k++] = static_cast<uint8_t>(run + (i < spelling.size() ? 1 : 0));
            run = 0;
        } else {
            ++run;
        }
    }
    if (spelling.empty())
        c->key_counts[0] = 0;
    for (size_t i = 0; i < spelling.size(); ++i)
        c->encode[i] = spelling[i];
    return true;
}

// Turns every --select into a candidate, in order, with the reason printed when it returns false.
// query passes commit as false and the commit-cands step passes true, which decides whether
// missing spellings are looked up. The caller zeroes *selects first.
bool fill_selects(kb_handle h, const Options& o, bool commit, kbc_cands_info* selects)
{
    // Checked before any slot of cands is written.
    if (o.selects.size() > KBC_PAGE_CANDS) {
        std::fprintf(stderr, "ftc-query: more than %u --select\n", KBC_PAGE_CANDS);
        return false;
    }
    selects->count = static_cast<uint32_t>(o.selects.size());
    for (size_t i = 0; i < o.selects.size(); ++i)
        if (!chosen_of(h, o, o.selects[i], commit, &selects->cands[i])) {
            std::fprintf(stderr, "ftc-query: --select: \"%s\" is no TEXT[:SPELLING]\n", o.selects[i].c_str());
            return false;
        }
    return true;
}

// Runs one INPUT through the engine, page after page, and returns an exit status: 2 when INPUT or
// a --select is malformed, 1 when the engine refuses a page, else 0. Pages printed before a
// refusal stay printed.
int query(kb_handle h, const Options& o)
{
    std::u16string units;
    // An empty text passes: with --select and no INPUT the engine is asked what continues the last
    // choice.
    if (!ftd_utf16(o.text, &units) || units.size() > 31) {
        std::fprintf(stderr, "ftc-query: INPUT is no UTF-8 text of at most 31 characters\n");
        return 2;
    }
    auto q = std::make_unique<kbc_query_info>();
    // The units after INPUT and the select slots not filled must read as zero.
    std::memset(q.get(), 0, sizeof(*q));
    q->mode = o.mode;
    if (!fill_selects(h, o, false, &q->selects))
        return 2;
    // In stroke input h s p n z are the five stroke symbols.
    const std::u16string stroke_letters = u"hspnz", stroke_symbols = u"\u4E00\u4E28\u4E3F\u4E36\u4E5B";
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        // The position of a letter in the first string picks the symbol at the same position in
        // the second: s is at 1 and gives U+4E28. Outside mode 2 the letters stay letters.
        size_t stroke = o.mode == 2 ? stroke_letters.find(u) : std::u16string::npos;
        // Digits are the 12-key pad's keys.
        if (stroke != std::u16string::npos)
            q->input[i] = stroke_symbols[stroke];
        else
            q->input[i] = (u >= u'0' && u <= u'9') ? static_cast<uint16_t>(0xE030 + (u - u'0')) : static_cast<uint16_t>(u);
    }
    auto r = std::make_unique<kbc_result_info>();
    // Holds as many candidates as --all asks for. It lives outside the loop because the result
    // only points into it.
    std::vector<kbc_cand_info> ext(KBC_MAX_RESULTS);
    uint32_t start = 0;
    for (;;) {
        // Clears the previous page, including the magic and the pointer, which is why those are
        // set after this and not once before the loop.
        std::memset(r.get(), 0, sizeof(*r));
        q->start = start;
        q->count = o.all ? KBC_MAX_RESULTS : KBC_PAGE_CANDS;
        if (o.all) {
            r->magic = KBC_EXT_CANDS_MAGIC;
            r->ext_cands = ext.data();
        }
        int code = iKBC_query(h, q.get(), r.get());
        if (code != KB_OK) {
            std::fprintf(stderr, "ftc-query: the query answers %d\n", code);
            return 1;
        }
        // With --all the candidates are read from the separate array, otherwise from the page
        // inside the result.
        const kbc_cand_info* cands = o.all ? ext.data() : r->cands;
        for (uint32_t i = 0; i < r->count; ++i)
            print_cand(start + i, cands[i]);
        std::printf("more %u\n", r->more);
        // The test for an empty page keeps the loop finite: with a count of 0 the start would not
        // move, and the same page would be asked for again whatever more says.
        if (o.all || !r->more || r->count == 0)
            return 0;
        start += r->count;
    }
}

// One line per UTF-16 unit of CHARS, with no limit on their number. A unit for which the engine
// gives no codes still gets its line, with nothing after it, and the status stays 0.
int print_encodes(kb_handle h, const Options& o)
{
    std::u16string units;
    if (!ftd_utf16(o.text, &units)) {
        std::fprintf(stderr, "ftc-query: CHARS is no UTF-8 text\n");
        return 2;
    }
    for (char16_t u : units) {
        uint16_t codes[8][32];
        // Up to eight codes of a character are asked for; the call replaces this with the number
        // it stored.
        int n = 8;
        int code = iKBC_get_encodes(h, o.mode, static_cast<uint16_t>(u), codes, &n);
        // utf8_of reads up to a zero, so the single unit needs one after it.
        uint16_t one[2] = {static_cast<uint16_t>(u), 0};
        std::printf("%s", utf8_of(one).c_str());
        if (code == KB_OK)
            for (int i = 0; i < n; ++i)
                std::printf("\t%s", utf8_of(codes[i]).c_str());
        std::printf("\n");
    }
    return 0;
}

// Why the load refused the image of FILE, in words, from what its header
// shows; the engine's own checks go further than these.
std::string image_problem(const std::vector<uint32_t>& file, uint32_t size, uint32_t language)
{
    // The tests go from the outside in, and each relies on those before it: the size before the
    // header is copied, the magic before any field is believed, the kind before the language. What
    // passes them all gets the general answer at the end.
    ft_data_header h;
    if (size == 0)
        return "empty, no dictionary image";
    if (size < sizeof(h))
        return "too short for a dictionary image (" + std::to_string(size) + " bytes)";
    std::memcpy(&h, file.data(), sizeof(h));
    if (std::memcmp(h.magic, "FTD", 4) != 0)
        return "not a dictionary image";
    if (h.kind == FT_KIND_UDB)
        return "a user dictionary, not a main dictionary image";
    if (h.kind != FT_KIND_LDB)
        return "not a main dictionary image of language " + std::to_string(language);
    if (h.language != language)
        return "a dictionary image of language " + std::to_string(h.language) + ", not " + std::to_string(language);
    // The opposite case, a file longer than its header says, is not named here and falls to the
    // general answer.
    if (h.size > size)
        return "cut short: its header gives " + std::to_string(h.size) + " bytes, the file holds " +
               std::to_string(size);
    return "a damaged dictionary image";
}

// A user-dictionary file that is not taken keeps its bytes; the line says
// why, naming it. The failing exit status.
int refuse_udb(const std::string& path, const char* why)
{
    // Returning the status lets main write the refusal and its return as one statement; read_block
    // ignores it and returns false instead.
    std::fprintf(stderr, "ftc-query: %s: %s; the file is left as it is\n", path.c_str(), why);
    return 1;
}

// Shared by two refusals in main: the load's own error code, and a load that succeeded without
// keeping the old image.
const char kUdbDamaged[] = "the user dictionary is damaged";

// The user-dictionary block of FILE, 4-aligned; a missing file gives a
// zeroed 32768-byte block. False, with the message said, when it cannot be
// read or is empty: an engine takes a block of no bytes for no dictionary
// at all, and every step of the run would find none.
bool read_block(const std::string& path, std::vector<uint32_t>* block, uint32_t* size)
{
    std::string bytes;
    const int error = read_whole_file(path, &bytes);
    // Only a missing file starts a new dictionary. Any other error, such as a denied permission,
    // ends the run, so an existing dictionary that cannot be read is not taken for a new one.
    if (error == ENOENT) {
        block->assign(32768 / 4, 0);
        *size = 32768;
        return true;
    }
    if (error != 0) {
        std::fprintf(stderr, "ftc-query: %s: %s\n", path.c_str(), std::strerror(error));
        return false;
    }
    // The size goes to the engine as 32 bits and would be truncated beyond this.
    if (bytes.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "ftc-query: %s: larger than 4 GiB, no user dictionary\n", path.c_str());
        return false;
    }
    if (bytes.empty()) {
        refuse_udb(path, "the file is empty, no user dictionary");
        return false;
    }
    // Rounds up to whole words and adds one zero word: 5 bytes give 8 / 4 + 1 = 3 words. *size
    // stays the file's own byte count, so the padding is neither offered to the engine nor written
    // back.
    block->assign((bytes.size() + 3) / 4 + 1, 0);
    std::memcpy(block->data(), bytes.data(), bytes.size());
    *size = static_cast<uint32_t>(bytes.size());
    return true;
}

// Whether the load kept the image that the block held. An engine re-lays a
// block larger than its image (the header's size, the tables' offsets and
// lengths) and writes nothing else of the headers, unless it found them
// damaged and re-initialised the block as an empty dictionary: writing that
// back would lose every word of the file.
bool image_kept(const std::vector<uint8_t>& before, const void* block, uint32_t size)
{
    // Compares the copy taken before the load with the block after it, header first and then each
    // table header, with the fields a re-lay may change made equal beforehand. The tables'
    // contents are not compared.
    const uint8_t* after = static_cast<const uint8_t*>(block);
    ft_data_header old_header;
    ft_data_header new_header;
    // Too few bytes for a header, so there is nothing to compare.
    if (size < sizeof(old_header))
        return true;
    std::memcpy(&old_header, before.data(), sizeof(old_header));
    std::memcpy(&new_header, after, sizeof(new_header));
    if (old_header.size > size)
        return false;  // an image past the block's end cannot have been kept
    // The size may differ after a re-lay; taking the old value on both sides lets one memcmp cover
    // all other fields.
    new_header.size = old_header.size;
    if (std::memcmp(&old_header, &new_header, sizeof(old_header)) != 0)
        return false;
    // The table count comes from the file, so it is capped by the number of table headers that fit
    // after the main header; otherwise a large count would read past the block.
    const uint64_t room = (size - sizeof(old_header)) / sizeof(ft_table_header);
    const uint64_t tables = old_header.table_count < room ? old_header.table_count : room;
    for (uint64_t i = 0; i < tables; ++i) {
        const size_t at = sizeof(ft_data_header) + i * sizeof(ft_table_header);
        ft_table_header old_table;
        ft_table_header new_table;
        std::memcpy(&old_table, before.data() + at, sizeof(old_table));
        std::memcpy(&new_table, after + at, sizeof(new_table));
        // The same levelling as for the main header: only the position and length of a table may
        // have changed.
        new_table.offset = old_table.offset;
        new_table.length = old_table.length;
        if (std::memcmp(&old_table, &new_table, sizeof(old_table)) != 0)
            return false;
    }
    return true;
}

// A file descriptor, closed on every road out.
class Descriptor {
public:
    // Takes ownership of fd; -1, what a failed open returns, means it holds nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The result of this close is lost, so write_block calls close() itself on the file whose data
    // matters.
    ~Descriptor()
    {
        if (fd_ != -1)
            ::close(fd_);
    }
    bool ok() const { return fd_ != -1; }
    int get() const { return fd_; }
    // False, with errno set, when the close reports a failed write.
    bool close()
    {
        // Forgotten before closing, so the destructor does not close the number again, even when
        // this close fails.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// All of the bytes; false with errno set.
bool write_all(int fd, const char* data, uint32_t size)
{
    // write may take fewer bytes than asked: if 20000 of 32768 go out, the next round offers the
    // remaining 12768 from offset 20000.
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        // A signal came before anything was written; the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so one is supplied: the caller prints it, and going
        // round again could loop forever.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// The block goes to FILE.new, which replaces FILE once written and synced,
// and the folder is synced so that the new name lasts: a run cut at any
// point leaves the old file or the new one whole.
bool write_block(const std::string& path, const void* data, uint32_t size)
{
    // Beside the target and not in a temporary folder, because rename replaces a file in one step
    // only within one file system.
    const std::string temp = path + ".new";
    auto fail = [](const std::string& what, int error) {
        std::fprintf(stderr, "ftc-query: %s: %s\n", what.c_str(), std::strerror(error));
        return false;
    };
    // O_TRUNC empties a FILE.new that an earlier, interrupted run left behind.
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.ok())
        return fail(temp, errno);
    // The sync must come before the rename; otherwise, after a crash, the new name could stand for
    // data that never reached the disk.
    bool ok = write_all(fd.get(), static_cast<const char*>(data), size) && ::fsync(fd.get()) == 0;
    // Saved at once, since the close and the unlink below may overwrite errno.
    int error = ok ? 0 : errno;
    // A failed close counts only when nothing failed before it, so the first error is the one
    // reported.
    if (!fd.close() && ok)
        ok = false, error = errno;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
        ok = false, error = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(path, error);
    }
    const size_t slash = path.rfind('/');
    // "user.udb" gives ".", "/user.udb" gives "/" and "a/b/user.udb" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename has already happened here, so a failure from this point means that the new file
    // is in place but its name may not survive a crash.
    ok = dir.ok() && ::fsync(dir.get()) == 0;
    return ok || fail(folder + ": the folder cannot be synced", errno);
}

// Makes the zero-terminated form the engine calls take; assign discards the word before. The limit
// here is 31 units, so a word outside the 2 to 8 characters of the help text is the engine's to
// judge.
bool word_of(const std::string& arg, std::vector<uint16_t>* word)
{
    std::u16string units;
    if (!ftd_utf16(arg, &units) || units.empty() || units.size() > 31)
        return false;
    word->assign(units.begin(), units.end());
    word->push_back(0);
    return true;
}

// One line per answer; false when one is refused.
bool report(const char* step, const std::string& what, int code)
{
    // An empty what leaves no double space: "use-rate 12" beside "commit WORD 0". Answers of 0 and
    // above, such as a percentage, count as success.
    std::printf("%s%s%s %d\n", step, what.empty() ? "" : " ", what.c_str(), code);
    return code >= 0;
}

// The stored words, one line each.
int print_word(udb_word_info* w)
{
    // Called back by iKBC_udb_iterate, so these lines appear before the "words" line that reports
    // the call's answer.
    std::printf("word\t%s\tspelling=%s\tlevel=%u\tnew=%u\n", utf8_of(w->text).c_str(), utf8_of(w->spelling).c_str(),
                w->freq_level, w->new_word ? 1u : 0u);
    return 1;
}

// The user dictionary's steps; 0, 1 when the engine refused one, 2 for a wrong argument.
int udb_steps(kb_handle h, const Options& o, std::vector<uint32_t>* block, uint32_t* size)
{
    // A refused step is reported and remembered, and the later ones still run. A malformed
    // argument returns 2 at once, and main then does not write the block back, not even for steps
    // already done.
    bool ok = true;
    if (o.expand != 0) {
        // The new block has the same rounding and spare word as read_block's, and starts as zeros.
        std::vector<uint32_t> larger((o.expand + 3) / 4 + 1, 0);
        kb_db_info info{larger.data(), o.expand};
        int code = iKB_udb_expand(h, &info);
        // report stands to the left of && so that it runs, and prints, even when an earlier step
        // was refused.
        ok = report("expand", std::to_string(o.expand), code) && ok;
        if (code == KB_OK) {
            // Swapping vectors leaves their storage where it is, so the address given to the
            // engine stays valid, now owned by the caller's block. The old storage is freed at the
            // end of this scope. After a refusal block and size stay as they were.
            block->swap(larger);
            *size = o.expand;
        }
    }
    std::vector<uint16_t> word;
    for (const std::string& w : o.commits) {
        if (!word_of(w, &word)) {
            std::fprintf(stderr, "ftc-query: --commit: \"%s\" is no word\n", w.c_str());
            return 2;
        }
        ok = report("commit", w, iKB_udb_commit_ex(h, word.data(), o.commit_flags)) && ok;
    }
    for (const std::string& w : o.deletes) {
        if (!word_of(w, &word)) {
            std::fprintf(stderr, "ftc-query: --delete: \"%s\" is no word\n", w.c_str());
            return 2;
        }
        ok = report("delete", w, iKBC_udb_delete(h, o.mode, word.data())) && ok;
    }
    if (o.commit_cands) {
        auto chosen = std::make_unique<kbc_cands_info>();
        std::memset(chosen.get(), 0, sizeof(*chosen));
        // Passes commit as true, so a --select without a spelling gets its characters' first
        // codes.
        if (!fill_selects(h, o, true, chosen.get()))
            return 2;
        ok = report("commit-cands", "", iKBC_udb_commit(h, o.mode, chosen.get())) && ok;
    }
    if (o.iterate) {
        int n = iKBC_udb_iterate(h, print_word);
        ok = report("words", "", n) && ok;
    }
    if (o.use_rate)
        ok = report("use-rate", "", iKB_udb_use_rate(h)) && ok;
    return ok ? 0 : 1;
}

}  // namespace

// The order is fixed: load, configuration, fuzzy syllables, dictionary steps, queries, unload,
// write-back. The buffers for the image and the dictionary are declared here because they must
// outlive the handle, which works on them in place.
int main(int argc, char** argv)
{
    Options o;
    // The status for wrong arguments; parse_args changes it only for --help, which also keeps the
    // usage text from being printed twice.
    int status = 2;
    if (!parse_args(argc, argv, &o, &status)) {
        if (status != 0)
            usage(stderr);
        return status;
    }
    std::vector<uint32_t> file;  // 4-aligned, as an engine needs its image
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = o.language;
    if (o.image.empty()) {
        info.ldb.data = const_cast<uint32_t*>(g_u32FTChineseLDB);
        info.ldb.size = g_u32FTChineseLDB_bytes;
    } else {
        std::string bytes;
        if (!read_whole_file("ftc-query", o.image, &bytes))
            return 1;
        // The size passed on below is the file's own, without this padding.
        file.resize((bytes.size() + 3) / 4 + 1);
        std::memcpy(file.data(), bytes.data(), bytes.size());
        info.ldb.data = file.data();
        info.ldb.size = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint32_t> udb;
    uint32_t udb_size = 0;
    std::vector<uint8_t> saved;  // the block as read, when it holds anything
    if (!o.udb.empty()) {
        if (!read_block(o.udb, &udb, &udb_size))
            return 1;
        info.udb.data = udb.data();
        info.udb.size = udb_size;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(udb.data());
        // A block of zeros holds no words, so no copy is kept and the check after the load is
        // skipped; the engine may then set up an empty dictionary in it.
        if (std::any_of(bytes, bytes + udb_size, [](uint8_t b) { return b != 0; }))
            saved.assign(bytes, bytes + udb_size);
    }
    kb_handle h = nullptr;
    int code = iKB_load(&h, &info);
    // Only a user dictionary lent answers this code: the load refused its
    // tables or a block too small, and nothing was attached.
    if (code == KB_ERR_BAD_UDB && !o.udb.empty()) {
        // A size that is no multiple of 4 gets its own message, being more exact than calling the
        // dictionary damaged.
        if (udb_size % 4 != 0)
            return refuse_udb(o.udb, ("its size, " + std::to_string(udb_size) +
                                      " bytes, is no multiple of 4, as a user dictionary's is").c_str());
        return refuse_udb(o.udb, kUdbDamaged);
    }
    // Only an image given by --image is explained; for the embedded one the plain message below
    // serves.
    if (code == KB_ERR_BAD_LDB && !o.image.empty()) {
        std::fprintf(stderr, "ftc-query: %s: %s (the load answers %d)\n", o.image.c_str(),
                     image_problem(file, info.ldb.size, static_cast<uint32_t>(o.language)).c_str(), code);
        return 1;
    }
    if (code != KB_OK) {
        std::fprintf(stderr, "ftc-query: the load answers %d\n", code);
        return 1;
    }
    // A zeroed block becomes an empty dictionary; a saved one must not.
    if (!saved.empty() && !image_kept(saved, udb.data(), udb_size)) {
        // Nothing has been written to the file yet, so letting go of the handle is enough to leave
        // it as it was.
        iKB_unload(h);
        return refuse_udb(o.udb, kUdbDamaged);
    }
    uint32_t config = 0;
    // Read first so that without options the same word goes back, and so that --class alone
    // changes only its five bits. With both, --config 0x105 and --class 2 give 0x100 | 2 = 0x102.
    iKB_get_config(h, &config);
    if (o.has_config)
        config = o.config;
    if (o.has_class)
        config = (config & ~0x1Fu) | o.class_mask;
    iKB_set_config(h, config);
    if (!o.fuzzy.empty()) {
        std::vector<kbc_fuzzy_pair> pairs;
        if (!parse_fuzzy(o.fuzzy, &pairs)) {
            std::fprintf(stderr, "ftc-query: --fuzzy: \"%s\" is no list of pairs such as z/zh,an/ang\n",
                         o.fuzzy.c_str());
            iKB_unload(h);
            return 2;
        }
        // Done before the dictionary steps and the queries, so that the syllables are set for all
        // of them.
        code = iKBC_set_syllable_ft(h, pairs.data(), static_cast<int>(pairs.size()));
        if (code != KB_OK) {
            std::fprintf(stderr, "ftc-query: the fuzzy syllables answer %d\n", code);
            iKB_unload(h);
            return 1;
        }
    }
    // Holds the worst status so far. A 1 from the dictionary steps does not stop the queries; a 2
    // does.
    int result = 0;
    if (!o.udb.empty())
        result = udb_steps(h, o, &udb, &udb_size);
    if (result != 2 && o.batch) {
        // A copy, because the text changes with each line while o stays constant.
        Options one = o;
        one.has_text = true;
        // An empty line is an INPUT too and is answered like the others.
        while (std::getline(std::cin, one.text)) {
            std::printf("input %s\n", one.text.c_str());
            int r = one.encodes ? print_encodes(h, one) : query(h, one);
            // The highest status wins, so lines answering 0, 2 and 1 end in 2; the lines after a
            // bad one are still answered.
            result = std::max(result, r);
        }
    } else if (result != 2 && (o.has_text || (!o.selects.empty() && !o.commit_cands))) {
        int r = o.encodes ? print_encodes(h, o) : query(h, o);
        result = std::max(result, r);
    }
    // The engine must be done with the block before it is written. The vector and size are those
    // of --expand if it succeeded. A status of 1 still writes, keeping the steps that worked; a 2
    // leaves the file alone.
    iKB_unload(h);
    // The block is written back as the engine left it, a complete image.
    if (!o.udb.empty() && result != 2 && !write_block(o.udb, udb.data(), udb_size))
        return 1;
    return result;
}
