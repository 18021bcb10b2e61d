// kj_dump.py against the writer: its listing of every kind is the listing
// the image was written from (in stored order) and writes the same image
// back; its structure checks refuse damaged images.
#include "tests/ft/ftj/kj_model.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

std::string dumper()
{
    return std::string(KQ_SOURCE_DIR) + "/tools/dict/kj_dump.py";
}

// Depends only on the process id and the name, so a test can work out the path of an image again
// after dump() has deleted the file, and look for it in the error text.
std::string temp_path(const std::string& name)
{
    return testing::TempDir() + "kj_dump_" + std::to_string(getpid()) + "_" + name;
}

// One run of the dumper over several images (each python start is slow on a
// busy machine); the listings come back by image, in the order given.
struct Dumped {
    ToolResult run;
    // One text per heading line in the output, without the heading itself.
    std::vector<std::string> listings;
};

// Writes image i to temp_path(i), hands all paths to one dumper process and cuts its standard
// output into listings. It checks nothing itself: the caller has to look at the status and the
// number of listings before indexing them.
Dumped dump(const std::vector<std::string>& images)
{
    std::vector<std::string> argv{"python3", dumper()}, paths;
    for (size_t i = 0; i < images.size(); ++i) {
        paths.push_back(temp_path(std::to_string(i)));
        write_file(paths.back(), images[i]);
        argv.push_back(paths.back());
    }
    Dumped d;
    d.run = run_tool(argv);
    // Deleted before anything is checked, so a failing test leaves no files behind.
    for (const std::string& p : paths)
        unlink(p.c_str());
    std::istringstream in(d.run.out);
    for (std::string l; std::getline(in, l);) {
        // A heading opens a new listing and the lines after it are added to that one; anything
        // before the first heading is dropped. getline removes the line ends, so they are put back
        // for the readers that parse the listing again.
        if (l.rfind("==> ", 0) == 0)
            d.listings.emplace_back();
        else if (!d.listings.empty())
            d.listings.back() += l + "\n";
    }
    return d;
}

// The lines that are not comments.
std::vector<std::string> body(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            lines.push_back(l);
    return lines;
}

// As the dumper shows a word: its notation spelt out; a queue keeps no value,
// and only a queue keeps the continued flag.
std::string line_of(const KjWord& w, bool queue)
{
    // Works on a copy. The notation is computed from the untouched word, and only then is the
    // katakana flag cleared, since the text now says what the flag said.
    KjWord shown = w;
    shown.notation = KjModel::notation_of(w);
    shown.katakana = false;
    if (queue)
        shown.value = 0;
    else
        shown.continued = false;
    return kj_listing_line(shown);
}

// Chosen for the edges of the format: readings that begin with one another (か, かん, かんじ), two words
// with one reading, an empty notation, a katakana notation, a continued word, and numbers at the
// top of their bits, such as 511 for nine and 63 for six.
std::vector<KjWord> words()
{
    return {kw(u"か", u"下", 1, 300, 40),  kw(u"かん", u"感", 2, 2, 55),        kw(u"かんじ", u"漢字", 3, 3, 45),
            kw(u"かんじ", u"", 4, 4, 60),  kw(u"き", u"キ", 5, 1, 25),          kw(u"きかい", u"機械", 511, 2, 50),
            kw(u"ご", u"碁", 3, 3, 5),     kw(u"は", u"は", 2, 3, 0, true),       kw(u"がっこう", u"学校", 7, 3, 9),
            kw(u"\u3094", u"ヴ", 1, 1, 63)};
}

TEST(KjDump, ListsEveryKindAsItsListingAndWritesItBack)
{
    if (!tool_exists("python3"))
        GTEST_SKIP() << "python3 missing";
    KjModel model(words());
    std::vector<std::string> stored, learned;
    // A basic image has an order of its own, which the model supplies; a queue is expected in the
    // order of words().
    for (const KjWord* w : model.stored())
        stored.push_back(line_of(*w, false));
    for (const KjWord& w : words())
        learned.push_back(line_of(w, true));
    // Next-word records by descending value, ties in listing order.
    std::vector<KjWord> by_value = words();
    // With these values ヴ (63) comes first and は (0) last. The sort is stable so that words of
    // equal value, should any be added, keep their listing order.
    std::stable_sort(by_value.begin(), by_value.end(), [](const KjWord& a, const KjWord& b) { return a.value > b.value; });
    std::vector<std::string> records;
    for (const KjWord& w : by_value)
        records.push_back(line_of(w, false));

    KjBasicOptions no_readings;
    no_readings.readings_in_stems = false;
    KjBasicOptions raw;
    raw.reading_table = false;
    raw.multi_code = false;
    raw.root_split = 0;
    KjBasicOptions low;
    low.low_flags = 1;
    low.after_stems = "tail";
    KjQueueOptions wrapped;
    // The oldest entry is not entry 0, so the listing matches only if the dumper starts at the
    // oldest and follows the ring round its end.
    wrapped.entry_size = 9;
    wrapped.oldest = 7;
    KjNextOptions raw_next;
    raw_next.reading_table = false;
    KjRule rule;
    rule.fore_count = 300;
    rule.rear_count = 511;
    rule.specials = {{0, 1}, {5, 32}, {11, 37}, {16, 3}};
    rule.connects = {{1, 1}, {1, 300}, {511, 8}, {37, 101}};
    // The connections are expected in ascending order, not as given above: 37 101 comes before 511
    // 8.
    const std::vector<std::string> rule_lines{"fore 300",      "rear 511",    "special 0 1",   "special 5 32",
                                              "special 11 37", "special 16 3", "connect 1 1",  "connect 1 300",
                                              "connect 37 101", "connect 511 8"};
    // Each row's image is written again from its dump.
    const struct Row {
        const char* name;
        std::string image;
        const std::vector<std::string>* expected;
        // Parses a listing and writes an image from it. Where an image was made with options, the
        // same ones are captured and passed again, as the writer would otherwise use its defaults
        // and produce other bytes.
        std::function<std::string(std::istream&)> write_back;
    } rows[] = {
        {"basic", kj_write_basic(words()), &stored,
         [](std::istream& in) { return kj_write_basic(kj_read_listing(in)); }},
        {"basic without readings", kj_write_basic(words(), no_readings), &stored,
         [&](std::istream& in) { return kj_write_basic(kj_read_listing(in), no_readings); }},
        {"basic, raw readings, single codes, one root run", kj_write_basic(words(), raw), &stored,
         [&](std::istream& in) { return kj_write_basic(kj_read_listing(in), raw); }},
        {"basic, extra stem bit", kj_write_basic(words(), low), &stored,
         [&](std::istream& in) { return kj_write_basic(kj_read_listing(in), low); }},
        {"queue, wrapped", kj_write_queue(words(), wrapped), &learned,
         [&](std::istream& in) { return kj_write_queue(kj_read_listing(in), wrapped); }},
        {"next-word", kj_write_next(words()), &records,
         [](std::istream& in) { return kj_write_next(kj_read_listing(in)); }},
        {"next-word, raw readings", kj_write_next(words(), raw_next), &records,
         [&](std::istream& in) { return kj_write_next(kj_read_listing(in), raw_next); }},
        {"rule", kj_write_rule(rule), &rule_lines, [](std::istream& in) { return kj_write_rule(kj_read_rule(in)); }},
    };
    std::vector<std::string> images;
    for (const Row& r : rows)
        images.push_back(r.image);
    Dumped d = dump(images);
    ASSERT_EQ(d.run.status, 0) << d.run.err;
    // Has to stop the test, because the loop below indexes the listings by image.
    ASSERT_EQ(d.listings.size(), images.size()) << d.run.out;
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(body(d.listings[i]), *rows[i].expected) << rows[i].name;
        // The reader gets the listing as printed, with its comment lines, and not the filtered
        // body.
        std::istringstream in(d.listings[i]);
        // Comparing whole images also catches a loss that the lines compared above would not show.
        EXPECT_EQ(rows[i].write_back(in), rows[i].image) << rows[i].name;
    }
}

TEST(KjDump, StructureChecksRefuseDamagedImages)
{
    if (!tool_exists("python3"))
        GTEST_SKIP() << "python3 missing";
    std::string basic = kj_write_basic(words());
    const uint32_t trie = kj_get_u32(basic, 72), stems = kj_get_u32(basic, 43);
    std::string no_last = basic;
    // The top bit of a node's first byte marks the last node of a run. Clearing that bit in every
    // byte from the trie's start to the stems' leaves no run an end.
    for (uint32_t at = trie; at < stems; ++at)
        no_last[at] = static_cast<char>(no_last[at] & 0x7F);
    std::string position = basic;
    // Positions in the reading table count from 1, so 0 names no entry.
    position[position.size() - 5] = 0;  // the last stem's last reading code
    // With a single word there is just one stem to damage; once its end mark is cleared, reading
    // on leaves the stem area instead of meeting another stem.
    std::string no_terminal = kj_write_basic({kw(u"か", u"下", 1, 1, 40)});
    no_terminal[kj_get_u32(no_terminal, 43)] &= 0x7F;
    std::string sizes = basic;
    kj_put_u32(sizes, 12, kj_get_u32(basic, 12) - 1);
    std::string queue = kj_write_queue(words());
    std::string bad_index = queue;
    // The queue was written from ten words, so there is no entry 40.
    kj_put_u16(bad_index, kj_get_u32(queue, 60), 40);
    // No connections are given, so both matrices start out empty, and a bit set in only one of
    // them makes them contradict each other.
    std::string rule = kj_write_rule(KjRule{8, 8, {{1, 2}}, {}});
    std::string disagree = rule;
    disagree[86 + 8] = '\x01';
    const struct {
        std::string image;
        const char* error;
    } rows[] = {
        {no_last, "a trie run without a last node"},
        {position, "reading position 0 outside the table"},
        {no_terminal, "past the stem area"},
        {sizes, "header sizes do not add up"},
        {bad_index, "index position 0: entry 40 is no word"},
        {disagree, "the matrices disagree"},
    };
    std::vector<std::string> images;
    for (const auto& r : rows)
        images.push_back(r.image);
    // All damaged images go through one run, so the dumper has to carry on after refusing one:
    // each path must turn up in the errors.
    Dumped d = dump(images);
    EXPECT_EQ(d.run.status, 1) << d.run.err;
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_NE(d.run.err.find("kj_dump: " + temp_path(std::to_string(i)) + ": "), std::string::npos)
            << rows[i].error << "\n" << d.run.err;
    // Looks for each message anywhere in the error text, not next to its own path.
    for (const auto& r : rows)
        EXPECT_NE(d.run.err.find(r.error), std::string::npos) << r.error << "\n" << d.run.err;
    // An image that cannot be read is status 2, whatever the others are.
    ToolResult missing = run_tool({"python3", dumper(), temp_path("missing")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("kj_dump: "), std::string::npos);
}

}  // namespace
