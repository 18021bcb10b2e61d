// The dictionary images the keypads load, in read-only data as they were
// generated (keypad/dict/), never copied: the engines keep pointers into them.
#include "keypad/browser_multi_lang.h"

// The build passes each image's path, and its digest, which goes into the
// object's comment section so that a compiler cache never takes a changed
// image for the old one.
#if !defined(KQ_CHINESE_LDB_PATH) || !defined(KQ_CHINESE_LDB_SHA256)
#error "the build names the Chinese dictionary image and its digest"
#endif
#if !defined(KQ_JAPANESE_LDB_PATH) || !defined(KQ_JAPANESE_LDB_SHA256)
#error "the build names the Japanese dictionary image and its digest"
#endif

// The image as `symbol`, 4-aligned, and its size in bytes as `symbol`_bytes.
#define KQ_EMBED_IMAGE(symbol, path, name, sha256)              \
    asm(".pushsection .rodata\n"                                \
        ".balign 4\n"                                           \
        ".globl " #symbol "\n"                                  \
        ".type " #symbol ", @object\n" #symbol ":\n"            \
        ".incbin \"" path "\"\n"                                \
        ".L" #symbol "_end:\n"                                  \
        ".size " #symbol ", .L" #symbol "_end - " #symbol "\n"  \
        ".balign 4\n"                                           \
        ".globl " #symbol "_bytes\n"                            \
        ".type " #symbol "_bytes, @object\n" #symbol "_bytes:\n" \
        ".long .L" #symbol "_end - " #symbol "\n"               \
        ".size " #symbol "_bytes, 4\n"                          \
        ".popsection\n"                                         \
        ".pushsection .comment\n"                               \
        ".string \"" name " sha256 " sha256 "\"\n"              \
        ".popsection\n")

KQ_EMBED_IMAGE(g_u32FTChineseLDB, KQ_CHINESE_LDB_PATH, "chinese_ldb.bin", KQ_CHINESE_LDB_SHA256);
KQ_EMBED_IMAGE(g_u8FTJapaneseLDB, KQ_JAPANESE_LDB_PATH, "japanese_ldb.bin", KQ_JAPANESE_LDB_SHA256);
