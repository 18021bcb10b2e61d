#include "tools/dict/ftd_writer.h"

#include <stdexcept>

namespace {

void append_u32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_u16(std::string& out, uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

// Every table is a non-zero multiple of 4 bytes: the readers refuse a length
// or an offset of 0 and any that is not 4-aligned.
uint32_t padded_length(const std::string& data)
{
    size_t n = data.empty() ? 4 : (data.size() + 3) / 4 * 4;
    if (n > 0xFFFFFFF0u)
        throw std::invalid_argument("table too large for an image");
    return static_cast<uint32_t>(n);
}

}  // namespace

std::string ftd_write(const FtdImage& image)
{
    if (image.description.size() > 31)
        throw std::invalid_argument("description longer than 31 bytes");
    uint64_t offset = FTD_HEADER_BYTES + uint64_t{FTD_TABLE_HEADER_BYTES} * image.tables.size();
    uint64_t total = offset;
    for (const FtdTable& t : image.tables)
        total += padded_length(t.data);
    if (total > 0xFFFFFFFFu)
        throw std::invalid_argument("image larger than 4 GiB");

    std::string out;
    out.reserve(static_cast<size_t>(total));
    out.append("FTD", 3);
    out.push_back('\0');
    append_u32(out, static_cast<uint32_t>(total));
    append_u32(out, image.language);
    append_u32(out, image.kind);
    append_u32(out, image.ver_major);
    append_u32(out, image.ver_minor);
    append_u32(out, image.ver_patch);
    append_u32(out, image.stamp);
    append_u32(out, static_cast<uint32_t>(image.tables.size()));
    std::string description = image.description;
    description.resize(32, '\0');
    out += description;

    for (const FtdTable& t : image.tables) {
        uint32_t length = padded_length(t.data);
        append_u32(out, t.type);
        append_u32(out, t.mode);
        append_u32(out, static_cast<uint32_t>(offset));
        append_u32(out, length);
        append_u32(out, t.count);
        append_u32(out, t.aux);
        append_u32(out, t.used);
        offset += length;
    }
    for (const FtdTable& t : image.tables) {
        std::string data = t.data;
        data.resize(padded_length(t.data), '\0');
        out += data;
    }
    return out;
}

FtdImage ftd_read(const std::string& bytes)
{
    FtdImage image;
    image.language = ftd_get_u32(bytes, FTD_LANGUAGE_AT);
    image.kind = ftd_get_u32(bytes, FTD_KIND_AT);
    image.ver_major = ftd_get_u32(bytes, FTD_VERSION_AT);
    image.ver_minor = ftd_get_u32(bytes, FTD_VERSION_AT + 4);
    image.ver_patch = ftd_get_u32(bytes, FTD_VERSION_AT + 8);
    image.stamp = ftd_get_u32(bytes, FTD_VERSION_AT + 12);
    std::string description = bytes.substr(FTD_TABLE_COUNT_AT + 4, 32);
    image.description = description.substr(0, description.find('\0'));
    uint32_t count = ftd_get_u32(bytes, FTD_TABLE_COUNT_AT);
    for (uint32_t i = 0; i < count; ++i) {
        FtdTable t;
        t.type = ftd_get_u32(bytes, ftd_table_field_at(i, FTD_TYPE));
        t.mode = ftd_get_u32(bytes, ftd_table_field_at(i, FTD_MODE));
        t.count = ftd_get_u32(bytes, ftd_table_field_at(i, FTD_COUNT));
        t.aux = ftd_get_u32(bytes, ftd_table_field_at(i, FTD_AUX));
        t.used = ftd_get_u32(bytes, ftd_table_field_at(i, FTD_USED));
        t.data = bytes.substr(ftd_get_u32(bytes, ftd_table_field_at(i, FTD_OFFSET)),
                              ftd_get_u32(bytes, ftd_table_field_at(i, FTD_LENGTH)));
        image.tables.push_back(t);
    }
    return image;
}

std::string ftd_utf16z(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        append_u16(out, static_cast<uint16_t>(c));
    append_u16(out, 0);
    return out;
}

FtdTable ftd_alphabet_table(uint32_t mode, const std::u16string& symbols)
{
    FtdTable t;
    t.type = 1;
    t.mode = mode;
    t.count = static_cast<uint32_t>(symbols.size() + 1);
    t.data = ftd_utf16z(symbols);
    return t;
}

FtdTable ftd_keymap_table(uint32_t mode, uint32_t aux, const std::vector<std::pair<uint16_t, std::u16string>>& keys)
{
    constexpr size_t kRecordUnits = 32;  // the key and 31 symbols
    FtdTable t;
    t.type = 2;
    t.mode = mode;
    t.aux = aux;
    t.count = static_cast<uint32_t>(keys.size());
    for (const auto& [key, symbols] : keys) {
        if (symbols.size() > kRecordUnits - 1)
            throw std::invalid_argument("a key record holds at most 31 symbols");
        append_u16(t.data, key);
        for (size_t i = 0; i < kRecordUnits - 1; ++i)
            append_u16(t.data, i < symbols.size() ? static_cast<uint16_t>(symbols[i]) : 0);
    }
    return t;
}

void ftd_put_u32(std::string& bytes, uint32_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ftd_get_u32(const std::string& bytes, uint32_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}
