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
