// Stage-2 phrases against pinyin_simp: typed as full letters and as 12-key
// digits, each stands on the page with its syllable lengths and spelling;
// homophones follow the source weights; typed as initials, each stands on
// their page when at most 400 phrases share them. Every phrase, in shards of
// one ftc-query batch each, so that no shard nears a minute under load.
// The readings against pyim-basedict: typed as it reads them, at least 99 %
// of the phrases it also holds stand on the page with that encode (each shard
// prints its figure). Each skips by name when its package is missing.
// Shard 0 of each runs the sanitizer build's ftc-query, so the sanitizers see
// the engine serve the shipped image; the others run the optimised one when
// the test run names it, which answers alike in a tenth of the time. The
// sources are parsed once into the build tree and read from there by every
// shard after.
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

constexpr int kPhraseShards = 96;
constexpr int kReadingShards = 32;

void run_shard(const std::string& check, int shard, int shards)
{
    const std::string query = shard == 0 ? built_program("tools/ftc-query") : media_program("tools/ftc-query");
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftc/phrase_peers.py", check, query,
                             std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin", std::to_string(shard),
                             std::to_string(shards), std::string(KQ_BUILD_DIR) + "/tests"});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
}

class PhrasePeers : public testing::TestWithParam<int> {};

TEST_P(PhrasePeers, PhrasesTypedAsLettersDigitsAndInitials) { run_shard("phrases", GetParam(), kPhraseShards); }

INSTANTIATE_TEST_SUITE_P(Shard, PhrasePeers, testing::Range(0, kPhraseShards));

class ReadingPeers : public testing::TestWithParam<int> {};

TEST_P(ReadingPeers, PyimBasedictReadsAsTheEngine) { run_shard("readings", GetParam(), kReadingShards); }

INSTANTIATE_TEST_SUITE_P(Shard, ReadingPeers, testing::Range(0, kReadingShards));

}  // namespace
