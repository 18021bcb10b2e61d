/*
 * Holds a fixed table of radicals with their stroke sequences, packs a row into a binary record,
 * and finds where a radical lies within a character's strokes. Strokes are strings of the letters
 * h, s, p, n and z; the records store them as 3-bit codes, while the search compares the strings
 * themselves. A row's place in the table is part of the search result, so the order of the rows
 * matters to whoever stores that result.
 */
#include "tools/dict/chinese_radicals.h"

#include <stdexcept>

namespace {

// Two words of ten 3-bit codes each, which uses 30 of the 32 bits in a word.
constexpr size_t kMaxStrokes = 20;
// A letter's position plus 1 is its code, so h is 1 and z is 5, and 0 is left to mean that no
// stroke follows. Reordering the letters changes every packed form.
const std::string kStrokeLetters = "hspnz";

void put_u16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Always adds eight bytes; an empty form gives eight zeros, which keeps the records at one length.
void put_form(std::string& out, const std::string& strokes)
{
    uint32_t words[2];
    chinese_stroke_words(strokes, words);
    put_u32(out, words[0]);
    put_u32(out, words[1]);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    // The size test has to come first, as the subtraction would wrap for a tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The most common radicals first, so that the suggestions of a few strokes
// come in the order a user meets them; more than 32, so that the cap of the
// suggestion page shows.
const std::vector<ChineseRadical>& chinese_radicals()
{
    // chinese_radical_position() returns the row number, counted from 1, in the low six bits of a
    // byte. The 63 rows just fill that space; a 64th would run into the bits that tell where the
    // form lies. Inserting or moving a row renumbers those behind it. Several rows may carry the
    // same Kangxi number, such as rows 1 and 56 with 85, and one row may carry two, such as row
    // 11.
    static const std::vector<ChineseRadical> table = {
        {0x6C35, "nnh", "", {"nnn"}, {85}},                       // 1 氵
        {0x8279, "hss", "", {}, {140}},                           // 2 艹
        {0x53E3, "szh", "", {}, {30}},                            // 3 口
        {0x624C, "hsh", "", {}, {64}},                            // 4 扌
        {0x6728, "hspn", "", {}, {75}},                           // 5 木
        {0x8BA0, "nz", "", {}, {149}},                            // 6 讠
        {0x4EBB, "ps", "", {}, {9}},                              // 7 亻
        {0x7E9F, "zzh", "", {}, {120}},                           // 8 纟
        {0x65E5, "szhh", "", {}, {72}},                           // 9 日
        {0x571F, "hsh", "", {}, {32}},                            // 10 土
        {0x6708, "pzhh", "", {}, {74, 130}},                      // 11 月
        {0x5FC4, "nns", "", {"nsn", "snn", "pns", "psn"}, {61}},  // 12 忄
        {0x9485, "phhhz", "", {}, {167}},                         // 13 钅
        {0x5973, "zph", "", {}, {38}},                            // 14 女
        {0x51AB, "nh", "nn", {}, {15}},                           // 15 冫, also two dots
        {0x516B, "pn", "np", {}, {12}},                           // 16 八, also 丷
        {0x738B, "hhsh", "", {}, {96}},                           // 17 王
        {0x5B80, "nnz", "", {}, {40}},                            // 18 宀
        {0x8FB6, "nzn", "", {}, {162}},                           // 19 辶
        {0x961D, "zs", "", {}, {170, 163}},                       // 20 阝
        {0x5202, "ss", "", {}, {18}},                             // 21 刂
        {0x706B, "nppn", "", {}, {86}},                           // 22 火
        {0x79BE, "phspn", "", {}, {115}},                         // 23 禾
        {0x725C, "phsh", "phhs", {}, {93}},                       // 24 牜, also 牛
        {0x866B, "szhshn", "", {}, {142}},                        // 25 虫
        {0x77F3, "hpszh", "", {}, {112}},                         // 26 石
        {0x76EE, "szhhh", "", {}, {109}},                         // 27 目
        {0x7530, "szhsh", "", {}, {102}},                         // 28 田
        {0x7C73, "nphspn", "", {}, {119}},                        // 29 米
        {0x8D1D, "szpn", "", {}, {154}},                          // 30 贝
        {0x8F66, "hzhs", "", {}, {159}},                          // 31 车
        {0x9A6C, "zzh", "", {}, {187}},                           // 32 马
        {0x5FC3, "nznn", "", {}, {61}},                           // 33 心
        {0x5C71, "szs", "", {}, {46}},                            // 34 山
        {0x5E7F, "nhp", "", {}, {53}},                            // 35 广
        {0x7592, "nhpnh", "", {}, {104}},                         // 36 疒
        {0x5DFE, "szs", "", {}, {50}},                            // 37 巾
        {0x5F73, "pps", "", {}, {60}},                            // 38 彳
        {0x72AD, "pzp", "", {}, {94}},                            // 39 犭
        {0x6535, "phpn", "", {}, {66}},                           // 40 攵
        {0x529B, "zp", "", {}, {19}},                             // 41 力
        {0x53C8, "zn", "", {}, {29}},                             // 42 又
        {0x5F13, "zhz", "", {}, {57}},                            // 43 弓
        {0x56D7, "szh", "", {}, {31}},                            // 44 囗
        {0x4EA0, "nh", "", {}, {8}},                              // 45 亠
        {0x9875, "hpszpn", "", {}, {181}},                        // 46 页
        {0x2EAE, "phnphn", "phsphs", {}, {118}},                  // 47 ⺮, also 竹
        {0x793B, "nzsn", "", {}, {113}},                          // 48 礻
        {0x8864, "nzspn", "", {}, {145}},                         // 49 衤
        {0x9E1F, "pznzh", "", {}, {196}},                         // 50 鸟
        {0x9C7C, "pzszhshh", "", {}, {195}},                      // 51 鱼
        {0x9963, "pzz", "", {}, {184}},                           // 52 饣
        {0x2ECA, "szhshsh", "", {}, {157}},                       // 53 ⻊
        {0x95E8, "nsz", "", {}, {169}},                           // 54 门
        {0x4EBA, "pn", "", {}, {9}},                              // 55 人
        {0x6C34, "szpn", "", {}, {85}},                           // 56 水
        {0x624B, "phhs", "", {}, {64}},                           // 57 手
        {0x8A00, "nhhhszh", "", {}, {149}},                       // 58 言
        {0x91D1, "pnhhsnph", "", {}, {167}},                      // 59 金
        {0x98DF, "pnnzhhzpn", "", {}, {184}},                     // 60 食
        {0x7CF8, "zznspn", "", {}, {120}},                        // 61 糸
        {0x5200, "zp", "", {}, {18}},                             // 62 刀
        {0x706C, "nnnn", "", {}, {86}},                           // 63 灬
    };
    return table;
}

// Puts stroke n at bit 3 * (n % 10) of word n / 10, so the eleventh stroke opens the second word.
// "nnh" becomes 4 + (4 << 3) + (1 << 6) = 0x64, with 0 in the second word. Strokes after the
// twentieth are ignored without being checked; an unknown letter before that throws.
void chinese_stroke_words(const std::string& strokes, uint32_t words[2])
{
    words[0] = words[1] = 0;
    for (size_t n = 0; n < strokes.size() && n < kMaxStrokes; ++n) {
        size_t code = kStrokeLetters.find(strokes[n]);
        if (code == std::string::npos)
            throw std::invalid_argument("a stroke is none of h s p n z");
        words[n / 10] |= static_cast<uint32_t>(code + 1) << (3 * (n % 10));
    }
}

// Every record is 60 bytes: two 16-bit fields and seven forms of eight bytes. The third form is
// always empty, and unused places among the last four are filled with empty ones, so a reader can
// step by a fixed size. A fifth further form would not be written.
std::string chinese_radical_record(const ChineseRadical& radical)
{
    std::string out;
    put_u16(out, radical.symbol);
    put_u16(out, static_cast<uint16_t>(radical.main_form.size()));
    put_form(out, radical.main_form);
    put_form(out, radical.near_form);
    put_form(out, "");
    for (size_t i = 0; i < 4; ++i)
        put_form(out, i < radical.further_forms.size() ? radical.further_forms[i] : "");
    return out;
}

// Returns 0 when nothing fits, else the row number with the place in the top two bits: none set
// for the beginning, 0xC0 for the end, 0x40 for the inside. Number 61 with "hspnznn" finds row 33,
// whose "nznn" ends the strokes, and gives 33 | 0xC0 = 0xE1.
uint8_t chinese_radical_position(int kangxi, const std::string& strokes)
{
    if (kangxi <= 0 || strokes.empty())
        return 0;
    const std::vector<ChineseRadical>& table = chinese_radicals();
    // Where a form lies: 0 begins, 1 ends, 2 inside.
    for (int where = 0; where < 3; ++where)
        for (size_t r = 0; r < table.size(); ++r) {
            const ChineseRadical& radical = table[r];
            bool stands_for = false;
            for (int k : radical.kangxi)
                stands_for = stands_for || k == kangxi;
            if (!stands_for)
                continue;
            // The main form is tried before the near one; further_forms take no part in this
            // search.
            for (const std::string* form : {&radical.main_form, &radical.near_form}) {
                // An empty form would match any strokes, so it has to be skipped.
                if (form->empty() || form->size() > strokes.size())
                    continue;
                // The inside search starts at 1 because a match at 0 was already ruled out in the
                // first pass, as a match at the end was in the second. Number 30 with "pszhp" is
                // found this way and gives 3 | 0x40 = 0x43.
                bool there = where == 0   ? strokes.compare(0, form->size(), *form) == 0
                             : where == 1 ? ends_with(strokes, *form)
                                          : strokes.find(*form, 1) != std::string::npos;
                if (there)
                    return static_cast<uint8_t>((r + 1) | (where == 0 ? 0 : where == 1 ? 0xC0 : 0x40));
            }
        }
    return 0;
}
