// Alphabetic images for the engine's tests, written with the image writer of
// make-alpha-ldb, and an instance over one that unloads itself. The English
// image made from wamerican's list at test set-up is found here too.
#pragma once

#include "ft/fto/fto_ldb.h"
#include "ft/fto/kbo_api.h"
#include "tests/ft/ft_images.h"
#include "tools/dict/alpha_ldb.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

constexpr int32_t kAlphaLanguage = 7;

// The telephone letter groups on U+E032..U+E039.
std::vector<std::pair<uint16_t, std::u16string>> telephone_keys();

// A source of the fixture language with these words (frequency per word).
AlphaSource alpha_source(const std::vector<std::pair<std::u16string, int>>& words);

// An instance over its own copy of the image (and the user-dictionary block,
// which the caller keeps).
class AlphaEngine {
public:
    explicit AlphaEngine(const std::string& image, ImageBlock* udb = nullptr, int32_t language = kAlphaLanguage);
    ~AlphaEngine();
    AlphaEngine(const AlphaEngine&) = delete;
    AlphaEngine& operator=(const AlphaEngine&) = delete;
    int code() const { return code_; }
    kb_handle handle() const { return handle_; }
    fto_task* task() const { return fto_task_of(handle_); }

private:
    std::unique_ptr<ImageBlock> ldb_;
    kb_handle handle_ = nullptr;
    int code_ = 0;
};

struct Page {
    int code = 0;
    std::vector<std::u16string> words;
    std::vector<uint32_t> flags;
    uint32_t more = 0;
};

// One query of typed units (a page of up to 200 through ext_cands).
Page query_page(kb_handle handle, const std::u16string& input, uint32_t mode = KBO_MODE_AS_STORED,
                uint32_t start = 0, uint32_t count = KBO_LIST_CANDS);
// A gesture query over the points.
Page gesture_page(kb_handle handle, const std::vector<kbo_slide_point>& points, uint32_t mode = KBO_MODE_AS_STORED);

std::u16string u16(const std::string& utf8_text);
std::vector<std::string> utf8_all(const std::vector<std::u16string>& words);

// The English test image (made by the set-up fixture), "" when it was not made.
std::string en_ldb_path();
std::string en_ldb_bytes();
#define SKIP_WITHOUT_EN_LDB(bytes)                                                                      \
    if ((bytes).empty())                                                                                \
    GTEST_SKIP() << "no English test image: the package wamerican (/usr/share/dict/american-english) " \
                    "is not installed"

// A file of these bytes in a fresh temporary folder, removed with the record.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& bytes);
    ~TempFile();
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// One record of the dumper's --words listing.
struct DumpedWord {
    uint32_t address;
    uint32_t freq;
    uint32_t cases;
    std::string text;  // with its case
};
// ftd_dump.py --words over the image; fails the test when the dumper does.
std::vector<DumpedWord> dumped_words(const std::string& image, int32_t language = kAlphaLanguage);
