// The dictionary images the keypads load, in read-only data as they were
// generated (keypad/dict/), never copied: the engines keep pointers into them.
#include "keypad/browser_multi_lang.h"

// The build passes the image's path, and its digest, which goes into the
// object's comment section so that a compiler cache never takes a changed
// image for the old one.
#if !defined(KQ_CHINESE_LDB_PATH) || !defined(KQ_CHINESE_LDB_SHA256)
#error "the build names the Chinese dictionary image and its digest"
#endif

asm(".pushsection .rodata\n"
    ".balign 4\n"
    ".globl g_u32FTChineseLDB\n"
    ".type g_u32FTChineseLDB, @object\n"
    "g_u32FTChineseLDB:\n"
    ".incbin \"" KQ_CHINESE_LDB_PATH "\"\n"
    ".Lchinese_ldb_end:\n"
    ".size g_u32FTChineseLDB, .Lchinese_ldb_end - g_u32FTChineseLDB\n"
    ".balign 4\n"
    ".globl g_u32FTChineseLDB_bytes\n"
    ".type g_u32FTChineseLDB_bytes, @object\n"
    "g_u32FTChineseLDB_bytes:\n"
    ".long .Lchinese_ldb_end - g_u32FTChineseLDB\n"
    ".size g_u32FTChineseLDB_bytes, 4\n"
    ".popsection\n"
    ".pushsection .comment\n"
    ".string \"chinese_ldb.bin sha256 " KQ_CHINESE_LDB_SHA256 "\"\n"
    ".popsection\n");

// Until the Japanese dictionary is generated, an image of the header alone:
// it loads, and every query finds nothing.
extern "C" {
alignas(4) const uint8_t g_u8FTJapaneseLDB[268] = {'F', 'T', 'D', 0, 53, 0, 0, 0};
const uint32_t g_u8FTJapaneseLDB_bytes = sizeof(g_u8FTJapaneseLDB);
}
