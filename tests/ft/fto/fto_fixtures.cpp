/*
 * Loads dictionary images into the keyboard engine, sends queries to it and returns the answers as
 * plain strings for the tests to compare. An AlphaEngine holds its image from load to unload, so
 * its handle is good only while the object lives. query_page and gesture_page each fill a zeroed
 * query and share run, which copies the candidates into a Page. dumped_words reads an image by way
 * of a separate Python dumper, through a TempFile that removes itself.
 */
#include "tests/ft/fto/fto_fixtures.h"

#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

std::vector<std::pair<uint16_t, std::u16string>> telephone_keys()
{
    const char16_t* groups[] = {u"abc", u"def", u"ghi", u"jkl", u"mno", u"pqrs", u"tuv", u"wxyz"};
    std::vector<std::pair<uint16_t, std::u16string>> keys;
    for (int d = 2; d <= 9; ++d)
        keys.push_back({static_cast<uint16_t>(0xE030 + d), groups[d - 2]});
    return keys;
}

AlphaSource alpha_source(const std::vector<std::pair<std::u16string, int>>& words)
{
    AlphaSource source;
    source.language = kAlphaLanguage;
    source.description = "test";
    for (const auto& [text, freq] : words)
        source.words.push_back({text, freq});
    return source;
}

AlphaEngine::AlphaEngine(const std::string& image, ImageBlock* udb, int32_t language)
    : ldb_(std::make_unique<ImageBlock>(image))
{
    kb_load_info info = load_record(language, ldb_.get(), udb);
    code_ = iKB_load(&handle_, &info);
    // Keeps the destructor from unloading a failed load; the reason stays in code_.
    if (code_ != KB_OK)
        handle_ = nullptr;
}

AlphaEngine::~AlphaEngine()
{
    // Runs before the members are destroyed, so ldb_ still exists during the unload.
    if (handle_ != nullptr)
        iKB_unload(handle_);
}

namespace {

Page run(kb_handle handle, kbo_query_info& query)
{
    std::vector<kbo_cand_info> cands(KBO_LIST_CANDS);
    kbo_result_info result;
    // Zeroing sets count to 0, so a query that fails without writing the result gives an empty
    // page.
    std::memset(&result, 0, sizeof(result));
    result.magic = KBO_RESULT_MAGIC;
    result.ext_cands = cands.data();
    Page page;
    page.code = iKBO_query(handle, &query, &result);
    for (uint32_t i = 0; i < result.count; ++i) {
        page.words.push_back(std::u16string(reinterpret_cast<const char16_t*>(cands[i].word)));
        page.flags.push_back(cands[i].flags);
    }
    page.more = result.more;
    return page;
}

}  // namespace

Page query_page(kb_handle handle, const std::u16string& input, uint32_t mode, uint32_t start, uint32_t count)
{
    kbo_query_info query;
    std::memset(&query, 0, sizeof(query));
    query.mode = mode;
    // A text that filled the whole array would leave no zero unit behind it from the memset, so
    // the longest input is one unit shorter.
    if (input.size() >= KBO_INPUT_UNITS)
        throw std::invalid_argument("input too long for the record");
    std::memcpy(query.input, input.data(), sizeof(char16_t) * input.size());
    query.start = start;
    query.count = count;
    return run(handle, query);
}

Page gesture_page(kb_handle handle, const std::vector<kbo_slide_point>& points, uint32_t mode)
{
    kbo_query_info query;
    std::memset(&query, 0, sizeof(query));
    query.mode = mode;
    query.count = KBO_LIST_CANDS;
    query.slide_magic = KBO_SLIDE_MAGIC;
    query.slide_points = points.data();
    query.slide_count = static_cast<uint32_t>(points.size());
    return run(handle, query);
}

std::u16string u16(const std::string& utf8_text)
{
    std::u16string out;
    if (!ftd_utf16(utf8_text, &out))
        throw std::invalid_argument("not UTF-8");
    return out;
}

std::vector<std::string> utf8_all(const std::vector<std::u16string>& words)
{
    std::vector<std::string> out;
    for (const auto& w : words)
        out.push_back(utf8(w));
    return out;
}

std::string en_ldb_path()
{
    return std::string(KQ_BUILD_DIR) + "/tests/en_ldb.bin";
}

std::string en_ldb_bytes()
{
    std::ifstream in(en_ldb_path(), std::ios::binary);
    // A missing image gives an empty string and no error, which the tests take as the sign to
    // skip.
    if (!in)
        return std::string();
    return read_file(en_ldb_path());
}

TempFile::TempFile(const std::string& name, const std::string& bytes)
{
    std::string pattern = "/tmp/fto-test.XXXXXX";
    // Replaces the X's in place, so pattern then holds the real directory name.
    if (mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    path_ = dir_ + "/" + name;
    write_file(path_, bytes);
}

TempFile::~TempFile()
{
    // The file goes first because rmdir removes only empty directories.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

std::vector<DumpedWord> dumped_words(const std::string& image, int32_t language)
{
    TempFile file("image.bin", image);
    ToolResult r = run_tool({"python3", std::string(KQ_SOURCE_DIR) + "/tools/dict/ftd_dump.py", file.path(),
                             "--language", std::to_string(language), "--words"});
    // ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<DumpedWord> words;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "word\t") != 0)
            continue;
        std::istringstream fields(line.substr(5));
        DumpedWord w;
        std::string mask;
        fields >> w.address >> w.freq >> mask;
        // Skips the one separator after the mask, so getline takes the rest of the line as the
        // text, spaces included.
        fields.ignore(1);
        std::getline(fields, w.text);
        w.cases = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
        words.push_back(w);
    }
    return words;
}
