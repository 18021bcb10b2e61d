#include "keypad/Hiragana.h"

#include "keypad/browser_multi_lang.h"
#include "keypad/keypad_log.h"

#include <algorithm>
#include <cstring>

std::wstring g_strEn2Jp;
std::wstring g_strJp;
std::vector<kbj_result_info> g_vResultInfo;

std::map<std::wstring, std::wstring> g_en2JanMap;
std::map<wchar_t, wchar_t> g_Hiragana2katakana;
std::map<wchar_t, std::wstring> g_Hiragana2katakana_special;

namespace {

// The romaji grid: a prefix, and the kana of the prefix followed by a, i, u,
// e and o; null where the two form no key.
struct romaji_row {
    const wchar_t* prefix;
    const wchar_t* kana[5];
};

constexpr wchar_t kVowels[] = L"aiueo";

constexpr romaji_row kRomajiGrid[] = {
    {L"", {L"あ", L"い", L"う", L"え", L"お"}},
    {L"b", {L"ば", L"び", L"ぶ", L"べ", L"ぼ"}},
    {L"by", {L"びゃ", L"びぃ", L"びゅ", L"びぇ", L"びょ"}},
    {L"c", {L"か", L"し", L"く", L"せ", L"こ"}},
    {L"ch", {L"ちゃ", L"ち", L"ちゅ", L"ちぇ", L"ちょ"}},
    {L"cy", {L"ちゃ", L"ちぃ", L"ちゅ", L"ちぇ", L"ちょ"}},
    {L"d", {L"だ", L"ぢ", L"づ", L"で", L"ど"}},
    {L"dh", {L"でゃ", L"でぃ", L"でゅ", L"でぇ", L"でょ"}},
    {L"dw", {L"どぁ", L"どぃ", L"どぅ", L"どぇ", L"どぉ"}},
    {L"dy", {L"ぢゃ", L"ぢぃ", L"ぢゅ", L"ぢぇ", L"ぢょ"}},
    {L"f", {L"ふぁ", L"ふぃ", L"ふ", L"ふぇ", L"ふぉ"}},
    {L"fw", {L"ふぁ", L"ふぃ", L"ふぅ", L"ふぇ", L"ふぉ"}},
    {L"fy", {L"ふゃ", L"ふぃ", L"ふゅ", L"ふぇ", L"ふょ"}},
    {L"g", {L"が", L"ぎ", L"ぐ", L"げ", L"ご"}},
    {L"gw", {L"ぐぁ", L"ぐぃ", L"ぐぅ", L"ぐぇ", L"ぐぉ"}},
    {L"gy", {L"ぎゃ", L"ぎぃ", L"ぎゅ", L"ぎぇ", L"ぎょ"}},
    {L"h", {L"は", L"ひ", L"ふ", L"へ", L"ほ"}},
    {L"hy", {L"ひゃ", L"ひぃ", L"ひゅ", L"ひぇ", L"ひょ"}},
    {L"j", {L"じゃ", L"じ", L"じゅ", L"じぇ", L"じょ"}},
    {L"jy", {L"じゃ", L"じぃ", L"じゅ", L"じぇ", L"じょ"}},
    {L"k", {L"か", L"き", L"く", L"け", L"こ"}},
    {L"kw", {L"くぁ", L"くぃ", L"くぅ", L"くぇ", L"くぉ"}},
    {L"ky", {L"きゃ", L"きぃ", L"きゅ", L"きぇ", L"きょ"}},
    {L"l", {L"ぁ", L"ぃ", L"ぅ", L"ぇ", L"ぉ"}},
    {L"lw", {L"ゎ", nullptr, nullptr, nullptr, nullptr}},
    {L"ly", {L"ゃ", L"ぃ", L"ゅ", L"ぇ", L"ょ"}},
    {L"m", {L"ま", L"み", L"む", L"め", L"も"}},
    {L"my", {L"みゃ", L"みぃ", L"みゅ", L"みぇ", L"みょ"}},
    {L"n", {L"な", L"に", L"ぬ", L"ね", L"の"}},
    {L"ny", {L"にゃ", L"にぃ", L"にゅ", L"にぇ", L"にょ"}},
    {L"p", {L"ぱ", L"ぴ", L"ぷ", L"ぺ", L"ぽ"}},
    {L"py", {L"ぴゃ", L"ぴぃ", L"ぴゅ", L"ぴぇ", L"ぴょ"}},
    {L"q", {L"くぁ", L"くぃ", L"く", L"くぇ", L"くぉ"}},
    {L"qw", {L"くぁ", L"くぃ", L"くぅ", L"くぇ", L"くぉ"}},
    {L"qy", {L"くゃ", L"くぃ", L"くゅ", L"くぇ", L"くょ"}},
    {L"r", {L"ら", L"り", L"る", L"れ", L"ろ"}},
    {L"ry", {L"りゃ", L"りぃ", L"りゅ", L"りぇ", L"りょ"}},
    {L"s", {L"さ", L"し", L"す", L"せ", L"そ"}},
    {L"sh", {L"しゃ", L"し", L"しゅ", L"しぇ", L"しょ"}},
    {L"sw", {L"すぁ", L"すぃ", L"すぅ", L"すぇ", L"すぉ"}},
    {L"sy", {L"しゃ", L"しぃ", L"しゅ", L"しぇ", L"しょ"}},
    {L"t", {L"た", L"ち", L"つ", L"て", L"と"}},
    {L"th", {L"てゃ", L"てぃ", L"てゅ", L"てぇ", L"てょ"}},
    {L"ts", {L"つぁ", L"つぃ", L"つ", L"つぇ", L"つぉ"}},
    {L"tw", {L"とぁ", L"とぃ", L"とぅ", L"とぇ", L"とぉ"}},
    {L"ty", {L"ちゃ", L"ちぃ", L"ちゅ", L"ちぇ", L"ちょ"}},
    {L"v", {L"ヴぁ", L"ヴぃ", L"ヴ", L"ヴぇ", L"ヴぉ"}},
    {L"vy", {L"ヴゃ", L"ヴぃ", L"ヴゅ", L"ヴぇ", L"ヴょ"}},
    {L"w", {L"わ", L"うぃ", L"う", L"うぇ", L"を"}},
    {L"x", {L"ぁ", L"ぃ", L"ぅ", L"ぇ", L"ぉ"}},
    {L"xt", {nullptr, nullptr, L"っ", nullptr, nullptr}},
    {L"xw", {L"ゎ", nullptr, nullptr, nullptr, nullptr}},
    {L"xy", {L"ゃ", L"ぃ", L"ゅ", L"ぇ", L"ょ"}},
    {L"y", {L"や", L"い", L"ゆ", L"いぇ", L"よ"}},
    {L"z", {L"ざ", L"じ", L"ず", L"ぜ", L"ぞ"}},
    {L"zy", {L"じゃ", L"じぃ", L"じゅ", L"じぇ", L"じょ"}},
};

// The one key outside the grid: a doubled n.
constexpr const wchar_t* kRomajiNN[2] = {L"nn", L"ん"};

constexpr int grid_keys()
{
    int n = 0;
    for (const romaji_row& row : kRomajiGrid)
        for (const wchar_t* kana : row.kana)
            n += kana != nullptr;
    return n;
}
static_assert(grid_keys() + 1 == 269, "the romaji table has 269 keys");

// Keys are a prefix of at most two letters and a vowel: the converter looks
// at no longer tail of the typed letters.
constexpr size_t kLongestKey = 3;

// Each kana and its half-width katakana.
struct half_row {
    wchar_t kana;
    wchar_t half;
};

constexpr half_row kHalfWidth[] = {
    {L'ぁ', L'ｧ'}, {L'あ', L'ｱ'}, {L'ぃ', L'ｨ'}, {L'い', L'ｲ'}, {L'ぅ', L'ｩ'}, {L'う', L'ｳ'},
    {L'ぇ', L'ｪ'}, {L'え', L'ｴ'}, {L'ぉ', L'ｫ'}, {L'お', L'ｵ'}, {L'か', L'ｶ'}, {L'き', L'ｷ'},
    {L'く', L'ｸ'}, {L'け', L'ｹ'}, {L'こ', L'ｺ'}, {L'さ', L'ｻ'}, {L'し', L'ｼ'}, {L'す', L'ｽ'},
    {L'せ', L'ｾ'}, {L'そ', L'ｿ'}, {L'た', L'ﾀ'}, {L'ち', L'ﾁ'}, {L'っ', L'ｯ'}, {L'つ', L'ﾂ'},
    {L'て', L'ﾃ'}, {L'と', L'ﾄ'}, {L'な', L'ﾅ'}, {L'に', L'ﾆ'}, {L'ぬ', L'ﾇ'}, {L'ね', L'ﾈ'},
    {L'の', L'ﾉ'}, {L'は', L'ﾊ'}, {L'ひ', L'ﾋ'}, {L'ふ', L'ﾌ'}, {L'へ', L'ﾍ'}, {L'ほ', L'ﾎ'},
    {L'ま', L'ﾏ'}, {L'み', L'ﾐ'}, {L'む', L'ﾑ'}, {L'め', L'ﾒ'}, {L'も', L'ﾓ'}, {L'ゃ', L'ｬ'},
    {L'や', L'ﾔ'}, {L'ゅ', L'ｭ'}, {L'ゆ', L'ﾕ'}, {L'ょ', L'ｮ'}, {L'よ', L'ﾖ'}, {L'ら', L'ﾗ'},
    {L'り', L'ﾘ'}, {L'る', L'ﾙ'}, {L'れ', L'ﾚ'}, {L'ろ', L'ﾛ'}, {L'わ', L'ﾜ'}, {L'を', L'ｦ'},
    {L'ん', L'ﾝ'},
    // The spacing sound marks ゛ and ゜ take the half-width sound marks, not
    // the forms of their katakana neighbours (the middle dot, the long-vowel mark).
    {0x309B, 0xFF9E}, {0x309C, 0xFF9F},
    {L'ー', L'ｰ'},
};
static_assert(sizeof(kHalfWidth) / sizeof(kHalfWidth[0]) == 58, "58 half-width rows");

// Each voiced kana and the half-width base and sound mark of its katakana.
struct voiced_row {
    wchar_t kana;
    wchar_t half[2];
};

constexpr voiced_row kHalfWidthVoiced[] = {
    {L'が', {L'ｶ', L'ﾞ'}}, {L'ぎ', {L'ｷ', L'ﾞ'}}, {L'ぐ', {L'ｸ', L'ﾞ'}}, {L'げ', {L'ｹ', L'ﾞ'}},
    {L'ご', {L'ｺ', L'ﾞ'}}, {L'ざ', {L'ｻ', L'ﾞ'}}, {L'じ', {L'ｼ', L'ﾞ'}}, {L'ず', {L'ｽ', L'ﾞ'}},
    {L'ぜ', {L'ｾ', L'ﾞ'}}, {L'ぞ', {L'ｿ', L'ﾞ'}}, {L'だ', {L'ﾀ', L'ﾞ'}}, {L'ぢ', {L'ﾁ', L'ﾞ'}},
    {L'づ', {L'ﾂ', L'ﾞ'}}, {L'で', {L'ﾃ', L'ﾞ'}}, {L'ど', {L'ﾄ', L'ﾞ'}}, {L'ば', {L'ﾊ', L'ﾞ'}},
    {L'ぱ', {L'ﾊ', L'ﾟ'}}, {L'び', {L'ﾋ', L'ﾞ'}}, {L'ぴ', {L'ﾋ', L'ﾟ'}}, {L'ぶ', {L'ﾌ', L'ﾞ'}},
    {L'ぷ', {L'ﾌ', L'ﾟ'}}, {L'べ', {L'ﾍ', L'ﾞ'}}, {L'ぺ', {L'ﾍ', L'ﾟ'}}, {L'ぼ', {L'ﾎ', L'ﾞ'}},
    {L'ぽ', {L'ﾎ', L'ﾟ'}}, {L'ヴ', {L'ｳ', L'ﾞ'}},
};
static_assert(sizeof(kHalfWidthVoiced) / sizeof(kHalfWidthVoiced[0]) == 26, "26 voiced half-width rows");

constexpr wchar_t kSmallTsu = L'っ';
constexpr wchar_t kSyllabicN = L'ん';
constexpr wchar_t kLongVowel = L'ー';
constexpr wchar_t kReplacement = 0xFFFD;

// The callers pass one unit; longer texts are cut here.
constexpr size_t kQueryUnits = 24;

bool is_latin(wchar_t c)
{
    return c >= L'a' && c <= L'z';
}

// Insert-if-absent: a key already present keeps its first value.
void InitMap()
{
    for (const romaji_row& row : kRomajiGrid)
        for (int v = 0; v < 5; ++v)
            if (row.kana[v] != nullptr)
                g_en2JanMap.emplace(std::wstring(row.prefix) + kVowels[v], row.kana[v]);
    g_en2JanMap.emplace(kRomajiNN[0], kRomajiNN[1]);
    for (const half_row& row : kHalfWidth)
        g_Hiragana2katakana.emplace(row.kana, row.half);
    for (const voiced_row& row : kHalfWidthVoiced)
        g_Hiragana2katakana_special.emplace(row.kana, std::wstring(row.half, 2));
}

// The longest romaji key that ends the trailing run of letters, replaced by its kana.
int En2Hiragana(std::wstring& s)
{
    size_t run = s.size();
    while (run > 0 && is_latin(s[run - 1]))
        --run;
    if (run == s.size())
        return 0;
    // Only the last few tails can be keys; starting at them finds what the
    // scan of every tail from the longest would find.
    size_t start = std::max(run, s.size() > kLongestKey ? s.size() - kLongestKey : 0);
    for (; start < s.size(); ++start) {
        auto found = g_en2JanMap.find(s.substr(start));
        if (found != g_en2JanMap.end()) {
            s.replace(start, std::wstring::npos, found->second);
            return 1;
        }
    }
    return 0;
}

// An n that can no longer begin na..no or nya..nyo becomes ん.
int ConvertN(std::wstring& s)
{
    size_t n = s.size();
    if (n >= 2 && s[n - 1] != L'y' && s[n - 2] == L'n') {
        s[n - 2] = kSyllabicN;
        return 1;
    }
    if (n >= 3 && s[n - 2] == L'y' && s[n - 3] == L'n') {
        s[n - 3] = kSyllabicN;
        return 1;
    }
    return 0;
}

// A doubled letter: the first of the two becomes the small tsu.
int ConvertShortTone(std::wstring& s)
{
    size_t n = s.size();
    if (n >= 2 && s[n - 1] == s[n - 2] && is_latin(s[n - 1])) {
        s[n - 2] = kSmallTsu;
        return 1;
    }
    return 0;
}

// A typed "-" is the long-vowel mark, as every romaji scheme types it.
int ConvertSymbol(std::wstring& s)
{
    if (s.empty())
        return 0;
    if (s.back() == L'-') {
        s.back() = kLongVowel;
        return 1;
    }
    return s.back() == kReplacement ? 1 : 0;
}

// Unless source starts with a letter: its letters to latin, all else to other, in order.
int SliptEnAndJp(const std::wstring& source, std::wstring& latin, std::wstring& other)
{
    if (source.empty() || is_latin(source[0]))
        return 0;
    int moved = 0;
    for (wchar_t c : source) {
        if (is_latin(c)) {
            latin.push_back(c);
        } else {
            other.push_back(c);
            moved = 1;
        }
    }
    return moved;
}

// The conversion step: the first rule that changes the pending string wins,
// and what it finished moves to the engine kana unless a letter leads.
int En2Jp()
{
    bool changed = En2Hiragana(g_strEn2Jp) || ConvertN(g_strEn2Jp) || ConvertShortTone(g_strEn2Jp) ||
                   ConvertSymbol(g_strEn2Jp);
    if (changed && !g_strEn2Jp.empty() && !is_latin(g_strEn2Jp[0])) {
        std::wstring latin;
        std::wstring other;
        SliptEnAndJp(g_strEn2Jp, latin, other);
        g_strJp += other;
        g_strEn2Jp = latin;
    }
    MatchJp();
    return 1;
}

// Pending letters go before the kana already handed to the engine.
void QueryPopBack()
{
    if (g_strJp.empty() && g_strEn2Jp.empty())
        return;
    if (!g_strEn2Jp.empty())
        g_strEn2Jp.pop_back();
    else
        g_strJp.pop_back();
    En2Jp();
}

// The first units of text, widened, up to its NUL.
std::wstring query_text(const uint16_t* text)
{
    std::wstring wide;
    for (size_t i = 0; text != nullptr && i < kQueryUnits && text[i] != 0; ++i)
        wide.push_back(static_cast<wchar_t>(text[i]));
    return wide;
}

void empty_strings_and_pages()
{
    g_vResultInfo.clear();
    g_strEn2Jp.clear();
    g_strJp.clear();
}

}  // namespace

int multi_lang_hiragana_Init()
{
    multi_lang_hiragana_Uninit();
    InitMap();
    return 1;
}

int multi_lang_hiragana_Uninit()
{
    empty_strings_and_pages();
    g_en2JanMap.clear();
    g_Hiragana2katakana.clear();
    g_Hiragana2katakana_special.clear();
    return 1;
}

int multi_lang_hiragana_QueryAppendUTF16(const uint16_t* text)
{
    std::wstring wide = query_text(text);
    if (!wide.empty())
        g_strEn2Jp.push_back(wide[0]);
    return En2Jp();
}

int multi_lang_hiragana_QueryPopBack()
{
    QueryPopBack();
    return 1;
}

int multi_lang_hiragana_QueryUTF16(const uint16_t* text)
{
    std::wstring wide = query_text(text);
    empty_strings_and_pages();
    g_strEn2Jp = wide;
    return En2Jp();
}

void multi_lang_hiragana_clear_input_string()
{
    empty_strings_and_pages();
}

int multi_lang_hiragana_get_input_string(char* buffer, unsigned size)
{
    if (g_strJp.empty() && g_strEn2Jp.empty())
        return -1;
    if (buffer == nullptr || size == 0)
        return -1;
    std::string text = hiragana_utf8(g_strJp + g_strEn2Jp, size - 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return 0;
}

int Hiragana2katakanaHalf(std::wstring& text)
{
    // No value is itself a key, so one pass replaces what a scan restarted
    // after every replacement would.
    std::wstring out;
    int changed = 0;
    for (wchar_t c : text) {
        auto half = g_Hiragana2katakana.find(c);
        if (half != g_Hiragana2katakana.end()) {
            out.push_back(half->second);
            changed = 1;
            continue;
        }
        auto voiced = g_Hiragana2katakana_special.find(c);
        if (voiced != g_Hiragana2katakana_special.end()) {
            out += voiced->second;
            changed = 1;
            continue;
        }
        out.push_back(c);
    }
    if (changed)
        text = out;
    return changed;
}

int hiragana_to_katakana_full(std::wstring& text)
{
    int changed = 0;
    for (wchar_t& c : text) {
        if (c >= 0x3041 && c <= 0x309F) {
            c += 0x60;
            changed = 1;
        }
    }
    return changed;
}

std::string hiragana_utf8(const std::wstring& text, size_t limit)
{
    std::string out;
    for (wchar_t c : text) {
        // Each character by itself, narrowed to its unit as the engine sees it.
        uint16_t unit[2] = {static_cast<uint16_t>(c & 0xFFFF), 0};
        char bytes[3];
        int n = multi_lang_UTF16_to_UTF8(unit, 2, bytes);
        if (out.size() + n > limit)
            break;
        out.append(bytes, n);
    }
    return out;
}

namespace {

constexpr size_t kMaxEngineKana = 20;
constexpr size_t kMaxListedBytes = 20;  // longer words are not shown

// The first entry of the pages whose word is this one, removed; the entries
// behind it move up and its page may be left empty.
int remove_one(std::vector<kbj_result_info>& pages, const uint16_t* word)
{
    for (kbj_result_info& page : pages) {
        for (int i = 0; i < page.count; ++i) {
            if (strcmpUTF16(page.cands[i].word, word) != 0)
                continue;
            std::memmove(&page.cands[i], &page.cands[i + 1], sizeof(page.cands[0]) * (page.count - i - 1));
            --page.count;
            return 1;
        }
    }
    return 0;
}

int remove_one(std::vector<kbj_result_info>& pages, const std::wstring& word)
{
    std::vector<uint16_t> units(word.size() + 1);
    wchar2UTF16(units.data(), word.c_str());
    return remove_one(pages, units.data());
}

}  // namespace

int Distinct(std::vector<kbj_result_info>& pages, const uint16_t* word)
{
    return remove_one(pages, word);
}

int matchJapanese(const uint16_t* kana, std::vector<kbj_result_info>& pages, int sentence)
{
    kbj_query_info query;
    std::memset(&query, 0, sizeof(query));
    query.mode = KB_MODE_KANA;
    for (int i = 0; i < KBJ_TEXT_UNITS - 1 && kana[i] != 0; ++i)
        query.input[i] = kana[i];
    query.start = 0;
    query.count = KBJ_PAGE_CANDS;
    uint32_t config = 0;
    if (multi_lang_wrapper_iKB_get_config(MULTI_LANG_task_handle, &config) != KB_OK)
        MULTI_LANG_ERROR_AT("matchJapanese", 962, "ret != KB_OK\n");
    if (sentence != 0 && multi_lang_wrapper_iKB_set_config(MULTI_LANG_task_handle, config | 1) != KB_OK)
        MULTI_LANG_ERROR_AT("matchJapanese", 969, "ret != KB_OK\n");
    int total = 0;
    kbj_result_info page;
    std::memset(&page, 0, sizeof(page));
    if (multi_lang_wrapper_iKBJ_query(MULTI_LANG_task_handle, &query, &page) == KB_OK) {
        total = page.count;
        pages.push_back(page);
        while (page.more) {
            query.start += static_cast<uint32_t>(page.count);
            int ret = multi_lang_wrapper_iKBJ_query(MULTI_LANG_task_handle, &query, &page);
            if (ret != KB_OK) {
                MULTI_LANG_ERROR_AT("matchJapanese", 1015, "iKBJ_query != KB_OK, ret : %d\n", ret);
                // A refused query leaves the page as it was, more included:
                // asking again would never end.
                break;
            }
            total += page.count;
            pages.push_back(page);
        }
    }
    if (iKB_set_config(MULTI_LANG_task_handle, config) != KB_OK)
        MULTI_LANG_ERROR_AT("matchJapanese", 1028, "else branch\n");
    return total;
}

void FillResultCands(kbj_result_info& destination, kbj_result_info& source)
{
    int n = std::min(KBJ_PAGE_CANDS - destination.count, source.count);
    if (n == KBJ_PAGE_CANDS)
        MULTI_LANG_ERROR_AT("FillResultCands", 1323, "KBJ_MAX_CAND_COUNT == nFill\n");
    if (n <= 0)
        return;
    std::memcpy(&destination.cands[destination.count], &source.cands[0], sizeof(source.cands[0]) * n);
    destination.count += n;
    std::memmove(&source.cands[0], &source.cands[n], sizeof(source.cands[0]) * (source.count - n));
    source.count -= n;
}

void Adhesive(std::vector<kbj_result_info>& pages)
{
    for (kbj_result_info& page : pages) {
        kbj_result_info& last = g_vResultInfo.back();
        if (last.count < KBJ_PAGE_CANDS)
            FillResultCands(last, page);
        if (page.count > 0)
            g_vResultInfo.push_back(page);
    }
}

void MatchJp()
{
    // Kept between runs, so that their storage is not made again at every keystroke.
    static std::vector<kbj_result_info> result_exact;
    static std::vector<kbj_result_info> result_noexact;
    if (g_strJp.size() > kMaxEngineKana)
        return;
    result_exact.clear();
    result_noexact.clear();
    uint16_t kana[kMaxEngineKana + 1] = {};
    wchar2UTF16(kana, g_strJp.c_str());
    matchJapanese(kana, result_exact, 1);
    matchJapanese(kana, result_noexact, 0);

    std::vector<std::wstring> forms;
    std::wstring full = g_strJp;
    hiragana_to_katakana_full(full);
    bool full_listed = full != g_strJp;
    if (full_listed) {
        forms.push_back(full);
        remove_one(result_exact, full);
        remove_one(result_noexact, full);
    }
    std::wstring half = g_strJp;
    if (Hiragana2katakanaHalf(half) && (!full_listed || half != full)) {
        forms.push_back(half);
        remove_one(result_exact, half);
        remove_one(result_noexact, half);
    }
    if (!g_strJp.empty()) {
        forms.insert(forms.begin(), g_strJp);
        remove_one(result_exact, g_strJp);
        remove_one(result_noexact, g_strJp);
    }

    kbj_result_info first;
    std::memset(&first, 0, sizeof(first));
    for (const std::wstring& form : forms) {
        // A form longer than a candidate holds (a long half-width form) is left out.
        if (form.empty() || form.size() > static_cast<size_t>(KBJ_TEXT_UNITS - 1))
            continue;
        kbj_cand_info& c = first.cands[first.count++];
        wchar2UTF16(c.word, form.c_str());
        strcpyUTF16(c.reading, c.word);
    }
    g_vResultInfo.clear();
    g_vResultInfo.push_back(first);

    for (const kbj_result_info& page : result_exact)
        for (int i = 0; i < page.count; ++i)
            remove_one(result_noexact, page.cands[i].word);
    Adhesive(result_exact);
    Adhesive(result_noexact);
    result_exact.clear();
    result_noexact.clear();
}

int multi_lang_hiragana_GetCands(char* buffer, unsigned size)
{
    if (buffer == nullptr)
        return -1;
    std::memset(buffer, 0, size);
    size_t len = 0;
    int n = 0;
    for (const kbj_result_info& page : g_vResultInfo) {
        for (int i = 0; i < page.count; ++i) {
            char word[KBJ_TEXT_UNITS * 3 + 1] = {};
            multi_lang_UTF16_to_UTF8(page.cands[i].word, static_cast<int>(sizeof(page.cands[i].word)), word);
            size_t w = std::strlen(word);
            // Too long to show, or no room left: a later, shorter word may still fit.
            if (w > kMaxListedBytes || len + w + 1 >= size)
                continue;
            std::memcpy(buffer + len, word, w);
            buffer[len + w] = '|';
            len += w + 1;
            ++n;
        }
    }
    if (n > 0)
        buffer[len - 1] = '\0';
    return n;
}
