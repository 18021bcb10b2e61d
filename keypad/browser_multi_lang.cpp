#include "keypad/browser_multi_lang.h"

#include "ft/ft_wcs.h"
#include "keypad/Hiragana.h"
#include "keypad/keypad_log.h"

#include <cstring>

static_assert(sizeof(wchar_t) == 4, "the kana converter's characters are 32 bits");

kb_handle MULTI_LANG_task_handle = nullptr;
int MULTI_LANG_currentLang = 0;
int MULTI_LANG_inputMode = 0;
kb_load_info MULTI_LANG_load_info;
alignas(4) uint32_t g_u32KBChineseUDB[MULTI_LANG_CHINESE_UDB_BYTES / 4];

namespace {

bool is_chinese(int language)
{
    return language == MULTI_LANG_CHINESE_SIMPLIFIED || language == MULTI_LANG_CHINESE_TRADITIONAL;
}

bool is_continuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

void put_unit(void* dst, int at, uint16_t unit)
{
    unsigned char* p = static_cast<unsigned char*>(dst) + 2 * at;
    p[0] = static_cast<unsigned char>(unit & 0xFF);
    p[1] = static_cast<unsigned char>(unit >> 8);
}

}  // namespace

int multi_lang_init(int language)
{
    if (language != MULTI_LANG_JAPANESE && !is_chinese(language))
        return -1;
    MULTI_LANG_currentLang = language;
    std::memset(&MULTI_LANG_load_info, 0, sizeof(MULTI_LANG_load_info));
    if (language == MULTI_LANG_JAPANESE) {
        MULTI_LANG_load_info.language = KB_LANG_JAPANESE;
        MULTI_LANG_load_info.ldb.data = const_cast<uint8_t*>(g_u8FTJapaneseLDB);
        MULTI_LANG_load_info.ldb.size = g_u8FTJapaneseLDB_bytes;
        MULTI_LANG_inputMode = KB_MODE_KANA;
        multi_lang_hiragana_Init();
    } else {
        // Both Chinese keypads load the simplified dictionary; the traditional
        // characters come from converting its candidates.
        MULTI_LANG_load_info.language = KB_LANG_CHINESE;
        MULTI_LANG_load_info.ldb.data = const_cast<uint32_t*>(g_u32FTChineseLDB);
        MULTI_LANG_load_info.ldb.size = g_u32FTChineseLDB_bytes;
        MULTI_LANG_load_info.udb.data = g_u32KBChineseUDB;
        MULTI_LANG_load_info.udb.size = MULTI_LANG_CHINESE_UDB_BYTES;
        std::memset(g_u32KBChineseUDB, 0, sizeof(g_u32KBChineseUDB));
        MULTI_LANG_inputMode = KB_MODE_PINYIN;
    }

    if (MULTI_LANG_task_handle != nullptr) {
        iKB_unload(MULTI_LANG_task_handle);
        MULTI_LANG_task_handle = nullptr;
    }

    int ret_temp = iKB_load(&MULTI_LANG_task_handle, &MULTI_LANG_load_info);
    if (ret_temp != KB_OK) {
        MULTI_LANG_ERROR("ret_temp != KB_OK  ret_temp : %d\n", ret_temp);
        return -1;
    }
    if (is_chinese(language)) {
        // Learnt words last only until the next set-up.
        ret_temp = iKB_udb_reset(MULTI_LANG_task_handle);
        if (ret_temp != KB_OK) {
            MULTI_LANG_ERROR("ret_temp != KB_OK ret_temp : %d\n", ret_temp);
            iKB_unload(MULTI_LANG_task_handle);
            MULTI_LANG_task_handle = nullptr;
            return -1;
        }
    }
    return language;
}

int multi_lang_deinit()
{
    multi_lang_hiragana_Uninit();
    if (MULTI_LANG_task_handle == nullptr)
        return 0;
    int ret = iKB_unload(MULTI_LANG_task_handle);
    MULTI_LANG_task_handle = nullptr;
    return ret;
}

wchar_t* UTF162wchar(wchar_t* dst, const uint16_t* src)
{
    int i = 0;
    do {
        dst[i] = static_cast<wchar_t>(src[i]);
    } while (src[i++] != 0);
    return dst;
}

uint16_t* wchar2UTF16(uint16_t* dst, const wchar_t* src)
{
    int i = 0;
    do {
        dst[i] = static_cast<uint16_t>(src[i] & 0xFFFF);
    } while (src[i++] != 0);
    return dst;
}

uint16_t* strcpyUTF16(uint16_t* dst, const uint16_t* src)
{
    return ft_wcscpy(dst, src);
}

int strlenUTF16(const uint16_t* s)
{
    return static_cast<int>(ft_wcslen(s));
}

uint16_t* strchrUTF16(const uint16_t* s, int c)
{
    for (; *s != 0; ++s)
        if (static_cast<int>(*s) == c)
            return const_cast<uint16_t*>(s);
    return nullptr;
}

int strcmpUTF16(const uint16_t* a, const uint16_t* b)
{
    int d = ft_wcscmp(a, b);
    return (d > 0) - (d < 0);
}

int multi_lang_UTF16_to_UTF8(const void* src, int length, char* dst)
{
    const unsigned char* in = static_cast<const unsigned char*>(src);
    unsigned char* out = reinterpret_cast<unsigned char*>(dst);
    int written = 0;
    // Whole units only: an odd last byte is no unit.
    for (int read = 0; read + 2 <= length; read += 2) {
        unsigned unit = in[read] | (in[read + 1] << 8);
        if (unit == 0)
            break;
        if (unit <= 0x7F) {
            out[written++] = static_cast<unsigned char>(unit);
        } else if (unit <= 0x7FF) {
            out[written++] = static_cast<unsigned char>(0xC0 | (unit >> 6));
            out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        } else {
            out[written++] = static_cast<unsigned char>(0xE0 | (unit >> 12));
            out[written++] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        }
    }
    return written;
}

int multi_lang_UTF8_to_UTF16(const char* src, int length, void* dst)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    int units = 0;
    int i = 0;
    while (i < length) {
        unsigned char lead = in[i];
        if (lead < 0x80) {
            put_unit(dst, units++, lead);
            i += 1;
        } else if (lead >= 0xC0 && lead <= 0xDF && i + 1 < length && is_continuation(in[i + 1])) {
            put_unit(dst, units++, static_cast<uint16_t>(((lead & 0x1F) << 6) + (in[i + 1] & 0x3F)));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && i + 2 < length && is_continuation(in[i + 1]) &&
                   is_continuation(in[i + 2])) {
            put_unit(dst, units++,
                     static_cast<uint16_t>(((lead << 12) & 0xFFFF) + ((in[i + 1] & 0x3F) << 6) + (in[i + 2] & 0x3F)));
            i += 3;
        } else {
            // No sequence begins here: step over this byte alone, writing nothing.
            i += 1;
        }
    }
    return 2 * units;
}

int multi_lang_wrapper_iKB_get_config(kb_handle handle, uint32_t* config)
{
    return iKB_get_config(handle, config);
}

int multi_lang_wrapper_iKB_set_config(kb_handle handle, uint32_t config)
{
    return iKB_set_config(handle, config);
}

int multi_lang_wrapper_iKBJ_query(kb_handle handle, kbj_query_info* query, kbj_result_info* result)
{
    return iKBJ_query(handle, query, result);
}
