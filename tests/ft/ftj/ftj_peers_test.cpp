// The Japanese engine on the shipped image against models of ours
// (tests/ft/ftj/ftj_peers.py): the prediction pages against the slots'
// listings; clause and sentence conversion of the manpages-ja pages the
// image's word counts hold out, of the programs' Japanese messages (another
// genre, never counted) and of the guides' held-out documents, as MeCab
// splits them (printed, with their floors; skips without mecab, NAIST-jdic,
// IPAdic or the packages); and common words and forms that must convert.
#include "tests/ft/ftj/ftj_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string shipped_image()
{
    return std::string(KQ_SOURCE_DIR) + "/keypad/dict/japanese_ldb.bin";
}

ToolResult peer(const std::vector<std::string>& check)
{
    std::vector<std::string> args = {"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/ft/ftj/ftj_peers.py",
                                     check[0], built_program("tools/ftj-query"), shipped_image()};
    args.insert(args.end(), check.begin() + 1, check.end());
    return run_tool(args);
}

TEST(FtjPeers, PredictionPagesFollowTheSlotListings)
{
    ToolResult r = peer({"predictions"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::printf("%s", r.out.c_str());
}

// A check of text (the whole of a test): skipped without its packages, its
// figures printed.
void text_check(const char* check)
{
    ToolResult r = peer({check});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("clause: "), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

TEST(FtjPeers, ManpagesJaBunsetsuConvertAsClausesAndSentences)
{
    text_check("mecab");
}

// The floors of ftj_peers.py (MESSAGES_FLOORS), and every common noun+する
// and two-kanji word on the first page.
TEST(FtjPeers, ProgramMessagesConvertAsClausesAndSentences)
{
    text_check("messages");
}

// Whole documents of Debian's guides in Japanese that the counts never
// read, cut by MeCab over NAIST-jdic and over IPAdic with compound nouns;
// and the six forms (する, して, してから, された, しない, できる) of every
// two-kanji noun with する in them on the first page.
TEST(FtjPeers, GuidesConvertAsClausesAndSentences)
{
    text_check("guides");
}

// Everyday forms of common verbs and adjectives, each reading's cheapest of
// NAIST-jdic by its own costs (tests/ft/ftj/everyday_words.txt), typed as
// kana: the half held back must keep its floors.
TEST(FtjPeers, EverydayFormsOfCommonVerbsAndAdjectivesConvert)
{
    ToolResult r = peer({"everyday"});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("held back: "), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

// Everyday nouns, edict's common words (tests/ft/ftj/everyday_nouns.txt,
// a source the image never learns from), typed as kana: the half held back
// must keep its floors (ftj_peers.py NOUN_FIRST, NOUN_PAGE).
TEST(FtjPeers, EverydayNounsConvert)
{
    ToolResult r = peer({"nouns"});
    if (r.status == 77)
        GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("held back: "), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
}

// Fragments that are inflected forms or particles (さ of される) once stood
// among the most frequent words, so that "fragment + ending" read these
// first: 作成する first, the others on the first page and before their kana.
TEST(FtjShippedImage, CommonWordsComeBeforeTheirKana)
{
    FtjEngine engine(read_file(shipped_image()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string kana, word;
        bool first;
    } rows[] = {
        {u"さくせいする", u"作成する", true},
        {u"せっていする", u"設定する", false},
        {u"れいがいが", u"例外が", false},
        {u"さくせい", u"作成", false},
    };
    for (const auto& row : rows) {
        std::vector<std::u16string> words = engine.words(row.kana, true);
        auto at = std::find(words.begin(), words.end(), row.word) - words.begin();
        auto kana_at = std::find(words.begin(), words.end(), row.kana) - words.begin();
        EXPECT_LT(at, 10) << utf8(row.kana) << ": " << utf8(row.word) << " not on the first page";
        EXPECT_LT(at, kana_at) << utf8(row.kana) << ": the kana comes first";
        if (row.first) {
            EXPECT_EQ(at, 0) << utf8(row.kana);
        }
    }
}

// What a user sees first: the sentence's whole text when the engine made
// one, else the top of the page of the whole input.
std::u16string first_answer(FtjEngine& engine, const std::u16string& kana)
{
    std::vector<kbj_cand_info> cands;
    kbj_sentence_info sentence{};
    if (engine.query(kana, true, &cands, &sentence) != KB_OK)
        return u"(query failed)";
    if (sentence.clause_count > 0)
        return text(sentence.whole.word);
    return cands.empty() ? std::u16string() : text(cands[0].word);
}

// Common forms of documentation prose that the counted image once read
// wrongly: できる after a noun that takes する was a clause of its own, so
// that a kanji with left-over kana won (減んこうできる); てから never formed one
// clause (確認し手から); any noun took する (間する before 関する); a kanji
// and left-over kana tied with the word or outranked it (行しんが, 時しんで);
// and a suffix or a noun read as a clause split a word (上今日によっては,
// ショキせってい, 的しています, 子ともできます).
TEST(FtjShippedImage, CommonFormsComeFirst)
{
    FtjEngine engine(read_file(shipped_image()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string kana, first;
    } rows[] = {
        // noun + できる
        {u"へんこうできる", u"変更できる"},
        {u"はんていできる", u"判定できる"},
        {u"せんたくできる", u"選択できる"},
        {u"せっていできる", u"設定できる"},
        {u"さくせいできる", u"作成できる"},
        // noun + してから
        {u"かくにんしてから", u"確認してから"},
        {u"じっこうしてから", u"実行してから"},
        {u"ほぞんしてから", u"保存してから"},
        {u"せんたくしてから", u"選択してから"},
        {u"さくせいしてから", u"作成してから"},
        {u"にゅうりょくしてから", u"入力してから"},
        {u"よびだししてから", u"呼び出ししてから"},
        // する after the nouns that take it only
        {u"かんする", u"関する"},
        {u"にかんする", u"に関する"},
        {u"しょうがいにかんする", u"障害に関する"},
        // the word before a kanji with left-over kana
        {u"こうしんが", u"更新が"},
        {u"ひょうしき", u"標識"},
        {u"てんせんが", u"点線が"},
        {u"じしんで", u"自身で"},
        {u"きそんましんの", u"既存マシンの"},
        // no split of a word
        {u"じょうきょうによっては", u"状況によっては"},
        {u"しょきせってい", u"初期設定"},
        {u"てきしています", u"適しています"},
        {u"こともできます", u"こともできます"},
        {u"てきようされる", u"適用される"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(utf8(first_answer(engine, row.kana)), utf8(row.first)) << utf8(row.kana);
    }
    // No word reads ほんする or やまする, and a common noun with する is no
    // clause either.
    for (const char16_t* kana : {u"ほんする", u"やまする"}) {
        std::vector<std::u16string> words = engine.words(kana, true);
        for (const char16_t* wrong : {u"本する", u"山する"}) {
            EXPECT_EQ(std::find(words.begin(), words.end(), std::u16string(wrong)), words.end())
                << utf8(kana) << ": " << utf8(wrong) << " on the page";
        }
    }
    // Nor is a common noun (or the prefix 本) a clause with a clause of する
    // after it: the sentence read 本|する and 山|する.
    const struct {
        std::u16string kana, wrong;
    } sentences[] = {
        {u"ほんする", u"本する"},
        {u"やまする", u"山する"},
    };
    for (const auto& row : sentences) {
        std::u16string first = first_answer(engine, row.kana);
        EXPECT_NE(utf8(first), utf8(row.wrong)) << utf8(row.kana);
        EXPECT_FALSE(first.empty()) << utf8(row.kana);
    }
}

struct FirstRow {
    std::u16string kana, first;
};

void expect_first(const std::vector<FirstRow>& rows)
{
    FtjEngine engine(read_file(shipped_image()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    for (const auto& row : rows) {
        EXPECT_EQ(utf8(first_answer(engine, row.kana)), utf8(row.first)) << utf8(row.kana);
    }
}

// Joins of a verb's forms that the grammar has and the counted text seldom
// shows (the polite volitional, ながら, たい, だろう, しまう and おく after a
// form) were refused, so that a wrong kanji or a split came first:
// 良みましょう, 戻り魔障, 読みな殻, 学び体, 読む駄ろう, 柄卯でしょう.
TEST(FtjShippedImage, EverydayVerbFormsComeFirst)
{
    expect_first({
        {u"よみましょう", u"読みましょう"},
        {u"もどりましょう", u"戻りましょう"},
        {u"よみながら", u"読みながら"},
        {u"まなびたい", u"学びたい"},
        {u"よむだろう", u"読むだろう"},
        {u"つかうでしょう", u"使うでしょう"},
        {u"よんでしまいました", u"読んでしまいました"},
        {u"よんでおきます", u"読んでおきます"},
    });
}

// Endings after common words: について after 以下, とか after a form of する.
TEST(FtjShippedImage, EndingsAfterCommonWordsComeFirst)
{
    expect_first({
        {u"いかについて", u"以下について"},
        {u"しゅうしゅうするとか", u"収集するとか"},
        {u"へんこうするとか", u"変更するとか"},
    });
}

// A single kanji with the kana left over read as particles outranked the
// word of the whole reading: 行かを, 辞つは, 列かはなく, 手はい.
TEST(FtjShippedImage, WordsComeBeforeASingleKanjiWithLeftOverKana)
{
    expect_first({
        {u"こうかを", u"効果を"},
        {u"じつは", u"実は"},
        {u"れっかはなく", u"劣化はなく"},
        {u"てはい", u"手配"},
    });
}

// A suffix kanji joins the word before it: 暗号かは, メニューないに,
// 受信者ように.
TEST(FtjShippedImage, SuffixKanjiJoinTheirWord)
{
    expect_first({
        {u"あんごうかは", u"暗号化は"},
        {u"めにゅーないに", u"メニュー内に"},
        {u"じゅしんしゃように", u"受信者用に"},
    });
}

// Everyday nouns whose katakana spelling (アメ, ネコ, トモダチ) or kana came
// before the kanji one though nothing counted it: NAIST-jdic's costs put the
// katakana spelling of many nouns first, and いぬ read as the kana head い
// (of いる) with ぬ.
TEST(FtjShippedImage, KanjiNounsComeBeforeTheirKatakana)
{
    expect_first({
        {u"あめ", u"雨"},
        {u"ねこ", u"猫"},
        {u"くすり", u"薬"},
        {u"ともだち", u"友達"},
        {u"ねだん", u"値段"},
        {u"きもち", u"気持ち"},
        {u"いぬ", u"犬"},
    });
}

// Everyday nouns behind a technical or rare homophone that the counted text
// (manual pages and guides) has or whose cost is lower: 益, 窗, 伝写, 先制,
// 吟行; and behind a homophone of NAIST-jdic's one default cost for the
// words its text lacked, first by the dictionary's order: 格技, 挙証, 好事,
// 本港, 名士, 療治, 徒長.
TEST(FtjShippedImage, EverydayNounsComeBeforeRareHomophones)
{
    expect_first({
        {u"えき", u"駅"},
        {u"まど", u"窓"},
        {u"でんしゃ", u"電車"},
        {u"せんせい", u"先生"},
        {u"ぎんこう", u"銀行"},
        {u"かくぎ", u"閣議"},
        {u"きょしょう", u"巨匠"},
        {u"こうず", u"構図"},
        {u"ほんこう", u"本校"},
        {u"めいし", u"名詞"},
        {u"りょうじ", u"領事"},
        {u"とちょう", u"都庁"},
    });
}

// Names the image left out, of a country, an organisation, a place: the
// sentence read a kanji and kana (得異国, 警察長, 満念).
TEST(FtjShippedImage, ProperNounsConvert)
{
    expect_first({
        {u"えいこく", u"英国"},
        {u"けいさつちょう", u"警察庁"},
        {u"まんねん", u"万年"},
    });
}

// A noun of a verb's stem or another word written with its kana came after
// its kanji alone, which lost nothing for its kana (輝, 染, 彩) or tied with
// it (秋晴).
TEST(FtjShippedImage, NounsComeBeforeTheirKanjiAlone)
{
    expect_first({
        {u"かがやき", u"輝き"},
        {u"そめ", u"染め"},
        {u"いろどり", u"彩り"},
        {u"あきばれ", u"秋晴れ"},
    });
}

// Where the reading is two common words, the everyday one is on the first
// page, though the technical one may come first (機能 and 選択 are right in
// the guides); and the everyday words that do not come first yet stay on it.
TEST(FtjShippedImage, BothCommonWordsOfAReadingAreOnTheFirstPage)
{
    FtjEngine engine(read_file(shipped_image()));
    ASSERT_EQ(engine.load_result(), KB_OK);
    const struct {
        std::u16string kana, word;
    } rows[] = {
        {u"きのう", u"昨日"}, {u"きのう", u"機能"}, {u"せんたく", u"洗濯"},
        {u"せんたく", u"選択"}, {u"むし", u"虫"},     {u"むし", u"無視"},
        // Not first: the counted text has 未知 22 times, NAIST-jdic's costs
        // hold 革 and 皮 commoner than 川, and the counted form 見 with ず
        // outranks 水.
        {u"みち", u"道"},       {u"かわ", u"川"},     {u"みず", u"水"},
    };
    for (const auto& row : rows) {
        std::vector<std::u16string> words = engine.words(row.kana, true);
        auto at = std::find(words.begin(), words.end(), row.word) - words.begin();
        EXPECT_LT(at, 10) << utf8(row.kana) << ": " << utf8(row.word) << " not on the first page";
    }
}

// A single kanji with kana left over, or a verb's form, came before the noun
// of the whole reading: 派な, 化さ, 消さ, 朽ち, 悪し, 名つ, and 置か with the
// ね that only ever stands before ば.
TEST(FtjShippedImage, NounsComeBeforeAKanjiOrAFormWithLeftOverKana)
{
    expect_first({
        {u"はな", u"花"},
        {u"かさ", u"傘"},
        {u"けさ", u"今朝"},
        {u"くち", u"口"},
        {u"あし", u"足"},
        {u"なつ", u"夏"},
        {u"おかね", u"お金"},
    });
}

// What the last image's joins and weighing by length broke: ない+よう read
// as 内容, the noun of an adjective (美しさ) split into its stem and a noun
// (差, 示唆), 来+得る+でしょう before 消えるでしょう, the noun 解体 before the
// verb's form 買いたい, and 目を of the suffix 目, which may not follow から,
// standing for the noun's 目を (子供絡めを).
TEST(FtjShippedImage, EverydayFormsTheJoinsBrokeComeFirst)
{
    expect_first({
        {u"わすれないように", u"忘れないように"},
        {u"うつくしさが", u"美しさが"},
        {u"いそがしさが", u"忙しさが"},
        {u"あたらしさが", u"新しさが"},
        {u"うれしさが", u"嬉しさが"},
        {u"きえるでしょう", u"消えるでしょう"},
        {u"かいたい", u"買いたい"},
        {u"こどもからめを", u"子供から目を"},
    });
}

}  // namespace
