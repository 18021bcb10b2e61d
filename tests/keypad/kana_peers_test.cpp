// The kana converter against independent peers (tests/keypad/kana_peers.py):
// the half-width forms against Python's unicodedata, and NAIST-jdic's
// readings, romanised by kakasi and typed through keypad-query, against the
// readings themselves. Each skips when its packages are missing.
#include "keypad/Hiragana.h"

#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string peers()
{
    return std::string(KQ_SOURCE_DIR) + "/tests/keypad/kana_peers.py";
}

void expect_peer(const ToolResult& r)
{
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

TEST(KanaPeers, HalfWidthFormsAreTheNarrowFormsOfTheKatakana)
{
    multi_lang_hiragana_Init();
    std::string lines;
    for (wchar_t c = 0x3041; c <= 0x30FF; ++c) {
        std::wstring text(1, c);
        Hiragana2katakanaHalf(text);
        char line[64];
        std::snprintf(line, sizeof(line), "%04X\t", static_cast<unsigned>(c));
        lines += line;
        for (size_t i = 0; i < text.size(); ++i) {
            std::snprintf(line, sizeof(line), "%s%04X", i ? " " : "", static_cast<unsigned>(text[i]));
            lines += line;
        }
        lines += "\n";
    }
    multi_lang_hiragana_Uninit();
    expect_peer(run_tool({"/usr/bin/python3", peers(), "halfwidth"}, lines));
}

TEST(KanaPeers, DictionaryReadingsTypedAsRomajiComeBack)
{
    // Every 10th of the readings kept keeps the run short on a busy machine.
    expect_peer(run_tool({"/usr/bin/python3", peers(), "romaji", built_program("tools/keypad-query"), "10"}));
}

}  // namespace
