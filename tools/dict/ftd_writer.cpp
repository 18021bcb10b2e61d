/*
 * Turns an FtdImage into little-endian bytes and back, and holds the helpers that build table
 * data, patch single fields and put the result on disk. ftd_write lays down the fixed header, then
 * the table headers, then the padded data in the same order, so the offsets are known before any
 * data is appended. ftd_read follows the offsets and lengths stored in those headers. The
 * functions share no state: a caller fills an image with tables, writes it to a string, may change
 * that string with ftd_put_u32, and hands it to ftd_write_file.
 */
#include "tools/dict/ftd_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shifts rather than copying memory, so the result does not depend on the host's byte order:
// 0x100e becomes 0E 10 00 00.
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
    // Rounds up to the next multiple of 4: 5 bytes give 8, 8 stay 8, and no data gives 4.
    size_t n = data.empty() ? 4 : (data.size() + 3) / 4 * 4;
    // Tested before the cast, which would silently drop the high bits of a larger size.
    if (n > 0xFFFFFFF0u)
        throw std::invalid_argument("table too large for an image");
    return static_cast<uint32_t>(n);
}

}  // namespace

std::string ftd_write(const FtdImage& image)
{
    // 31 bytes leave at least one zero in the 32-byte field.
    if (image.description.size() > 31)
        throw std::invalid_argument("description longer than 31 bytes");
    // The first data byte follows all table headers: two tables put it at 68 + 2 * 28 = 124. The
    // sums are 64-bit so that they cannot wrap before the 4 GiB test.
    uint64_t offset = FTD_HEADER_BYTES + uint64_t{FTD_TABLE_HEADER_BYTES} * image.tables.size();
    uint64_t total = offset;
    for (const FtdTable& t : image.tables)
        total += padded_length(t.data);
    if (total > 0xFFFFFFFFu)
        throw std::invalid_argument("image larger than 4 GiB");

    std::string out;
    out.reserve(static_cast<size_t>(total));
    // The order of these appends is the format: size at 4, language at 8, kind at 12, version from
    // 16, stamp at 28, table count at 32 and description from 36 to 67.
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

    // The seven appends follow the order of FtdTableField. With tables of 5 and 4 bytes the
    // offsets are 124 and 132, and the total is 136.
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
    // Same table order and same padding as in the header pass, or the stored offsets would point
    // at the wrong data.
    for (const FtdTable& t : image.tables) {
        std::string data = t.data;
        data.resize(padded_length(t.data), '\0');
        out += data;
    }
    return out;
}

// Expects the layout of ftd_write. A field that lies past the end throws std::out_of_range, from
// at() or substr().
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
    // Without a zero, find gives npos and all 32 bytes are kept.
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

// "ab" becomes 61 00 62 00 00 00; empty text still gives the two zero bytes.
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
        // Exactly 31 symbols fill the record and leave no zero unit after them.
        if (symbols.size() > kRecordUnits - 1)
            throw std::invalid_argument("a key record holds at most 31 symbols");
        append_u16(t.data, key);
        for (size_t i = 0; i < kRecordUnits - 1; ++i)
            append_u16(t.data, i < symbols.size() ? static_cast<uint16_t>(symbols[i]) : 0);
    }
    return t;
}

void ftd_add_empty_link_tables(FtdImage& image)
{
    FtdTable bucket_index;
    bucket_index.type = 0x100e;
    // 16,388 bytes; count stays 0 in both tables.
    bucket_index.data.assign(4 * 4097, '\0');
    FtdTable records;
    records.type = 0x100f;
    records.data.assign(4, '\0');
    image.tables.push_back(bucket_index);
    image.tables.push_back(records);
}

void ftd_put_u32(std::string& bytes, uint32_t at, uint32_t value)
{
    // at() throws std::out_of_range for a position past the end, so the string never grows here.
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ftd_get_u32(const std::string& bytes, uint32_t at)
{
    uint32_t value = 0;
    // Goes from the highest byte down; the unsigned char cast keeps bytes from 0x80 up from being
    // sign-extended into the value.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

bool ftd_write_file(const char* program, const std::string& path, const std::string& bytes)
{
    // The temporary name is in the target's own folder, so the rename stays within one file
    // system. mkstemp replaces the Xs in place, hence the writable copy.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from what is done; an interrupted
    // call is simply repeated.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "%s: %s: %s\n", program, tmp.c_str(), std::strerror(errno));
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner alone.
    bool ok = fchmod(fd, 0644) == 0;
    // close stands first in the condition so that it runs even when fchmod failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string ftd_utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        uint32_t u = c;
        // One to three bytes by size: U+3042 becomes E3 81 82.
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

bool ftd_utf16(const std::string& utf8, std::u16string* out)
{
    // On false, out keeps the units decoded before the bad sequence.
    out->clear();
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        uint32_t u;
        size_t extra;
        if (b < 0x80) {
            u = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            u = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            u = b & 0x0F;
            extra = 2;
        } else {
            // A stray continuation byte or the lead of a four-byte form, whose character would not
            // fit one unit.
            return false;
        }
        // The sequence is cut off by the end of the text.
        if (i + extra >= utf8.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            u = (u << 6) | (c & 0x3F);
        }
        // Overlong forms and surrogates are no characters.
        if ((extra == 1 && u < 0x80) || (extra == 2 && (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF))))
            return false;
        out->push_back(static_cast<char16_t>(u));
        i += extra + 1;
    }
    return true;
}
