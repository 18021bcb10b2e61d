/*
 * Builds the dictionary images the engine tests load and lends them out as blocks of memory. The
 * small images are described in an FtdImage and serialised by ftd_write, while ftd_with_tables
 * first takes an existing image through ftd_read. The resulting string goes into an ImageBlock,
 * whose info() gives load_record a pointer and a size, so the block must outlive the use of the
 * record.
 */
#include "tests/ft/ft_images.h"

#include "tests/support/files.h"

#include <cstring>
#include <stdexcept>

ImageBlock::ImageBlock(const std::string& bytes, size_t shift) : bytes_(shift + bytes.size()), shift_(shift)
{
    // The heap's blocks are 16-aligned: the shift alone decides the alignment.
    if (reinterpret_cast<uintptr_t>(bytes_.data()) % 4 != 0)
        throw std::logic_error("heap block not 4-aligned");
    std::memcpy(data(), bytes.data(), bytes.size());
}

std::string chinese_ldb_file()
{
    return read_file(std::string(KQ_SOURCE_DIR) + "/keypad/dict/chinese_ldb.bin");
}

std::string small_ldb(uint32_t language, uint32_t mode, uint32_t major, uint32_t minor, uint32_t patch)
{
    FtdImage image;
    image.language = language;
    image.ver_major = major;
    image.ver_minor = minor;
    image.ver_patch = patch;
    image.description = "test";
    image.tables.push_back(ftd_alphabet_table(mode, u"abc"));
    return ftd_write(image);
}

std::string small_chinese_ldb(uint32_t language)
{
    FtdImage image;
    image.language = language;
    image.description = "test";
    FtdTable chars;
    chars.type = 0x1004;
    chars.count = 2;
    chars.data = std::string("\x2d\x4e\x87\x65", 4);  // 中 文
    FtdTable index;
    index.type = 0x1005;
    index.aux = 1;
    index.used = 0x4E2D;
    // The index runs from 0x4E2D to 0x6587 inclusive: count is the last offset, 5978, and data
    // holds 5979 two-byte entries, zero between the two characters.
    index.count = 0x6587 - 0x4E2D;
    index.data.assign(2 * (index.count + 1), '\0');
    index.data[0] = 1;
    index.data[2 * index.count] = 2;
    image.tables = {chars, index};
    return ftd_write(image);
}

std::string ftd_with_tables(const std::string& image, const std::vector<uint32_t>& order)
{
    const FtdImage in = ftd_read(image);
    FtdImage out = in;
    out.tables.clear();
    // The lookup goes to the untouched copy, so an index may repeat; at() throws on one out of
    // range.
    for (uint32_t i : order)
        out.tables.push_back(in.tables.at(i));
    return ftd_write(out);
}

kb_load_info load_record(int32_t language, ImageBlock* ldb, ImageBlock* udb)
{
    kb_load_info info;
    std::memset(&info, 0, sizeof(info));
    info.language = language;
    if (ldb != nullptr)
        info.ldb = ldb->info();
    if (udb != nullptr)
        info.udb = udb->info();
    return info;
}

std::string utf8(const std::u16string& text)
{
    return ftd_utf8(text);
}
