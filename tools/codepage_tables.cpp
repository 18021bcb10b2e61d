// Writes the ten code-page tables of the display languages ("CP949.tbl" and
// the others of "/nand1/Codepage") from glibc's iconv.
//
//   kq_codepage_tables DIR            all ten tables into DIR
//   kq_codepage_tables --one NAME FILE  the table NAME (e.g. CP949.tbl) as FILE
//
// Layout: 32768 little-endian 16-bit entries. Entry b (0..255) holds the
// UTF-16 unit of single byte b, or 0xFFFF when b leads a two-byte code; the
// unit of a two-byte code (lead, trail) is entry ((lead << 8) | trail) ^ 0x8000.
// A code iconv cannot convert holds 0x003F ('?'), never 0, which would end the
// text. Only bytes of 0x81 and above may lead: a lower lead would index past
// the table, and lead 0x80 would collide with the single-byte entries.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

struct TableSource {
    const char* file;
    const char* iconv_name;
};

constexpr TableSource kTables[] = {
    {.file = "ISO8859.tbl", .iconv_name = "ISO-8859-1"},
    {.file = "CP949.tbl", .iconv_name = "CP949"},
    {.file = "CP932.tbl", .iconv_name = "CP932"},
    {.file = "CP936.tbl", .iconv_name = "CP936"},
    {.file = "CP950.tbl", .iconv_name = "CP950"},
    {.file = "CP1250.tbl", .iconv_name = "CP1250"},
    {.file = "CP1251.tbl", .iconv_name = "CP1251"},
    {.file = "CP1252.tbl", .iconv_name = "CP1252"},
    {.file = "CP1255.tbl", .iconv_name = "CP1255"},
    {.file = "CP874.tbl", .iconv_name = "CP874"},
};

constexpr int kEntries = 32768;
constexpr uint16_t kLeadByte = 0xFFFF;
constexpr uint16_t kUnknown = 0x003F;
constexpr unsigned kLowestLead = 0x81;

enum class Result { Unit, Incomplete, Invalid };

class Converter {
public:
    explicit Converter(const char* from) : cd_(iconv_open("UCS-4LE", from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts exactly these bytes to one BMP unit.
    Result convert(const unsigned char* bytes, size_t len, uint16_t* unit)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char in[4];
        std::memcpy(in, bytes, len);
        char* inp = in;
        size_t inleft = len;
        uint32_t out[8];
        char* outp = reinterpret_cast<char*>(out);
        size_t outleft = sizeof out;
        size_t r = iconv(cd_, &inp, &inleft, &outp, &outleft);
        if (r == static_cast<size_t>(-1))
            return errno == EINVAL ? Result::Incomplete : Result::Invalid;
        // Some converters hold a character back until the end of the input.
        if (iconv(cd_, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1))
            return Result::Invalid;
        size_t chars = (sizeof out - outleft) / 4;
        if (inleft != 0 || chars != 1 || out[0] > 0xFFFF || (out[0] >= 0xD800 && out[0] <= 0xDFFF))
            return Result::Invalid;
        *unit = static_cast<uint16_t>(out[0]);
        return Result::Unit;
    }

private:
    iconv_t cd_;
};

bool build_table(const char* iconv_name, std::vector<uint16_t>& table)
{
    Converter conv(iconv_name);
    if (!conv.ok()) {
        std::fprintf(stderr, "kq_codepage_tables: iconv cannot convert from %s\n", iconv_name);
        return false;
    }
    table.assign(kEntries, kUnknown);
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char one[1] = {static_cast<unsigned char>(b)};
        uint16_t unit = 0;
        Result r = conv.convert(one, 1, &unit);
        if (r == Result::Unit) {
            table[b] = (b != 0 && unit == 0) ? kUnknown : unit;
            continue;
        }
        if (r != Result::Incomplete || b < kLowestLead)
            continue;
        table[b] = kLeadByte;
        for (unsigned t = 0; t < 256; ++t) {
            unsigned char two[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(t)};
            if (conv.convert(two, 2, &unit) == Result::Unit && unit != 0)
                table[((b << 8) | t) ^ 0x8000u] = unit;
        }
    }
    return true;
}

bool write_table(const std::vector<uint16_t>& table, const std::string& path)
{
    std::vector<unsigned char> bytes(table.size() * 2);
    for (size_t i = 0; i < table.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(table[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(table[i] >> 8);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "kq_codepage_tables: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "kq_codepage_tables: cannot write %s\n", path.c_str());
    return ok;
}

const TableSource* find_table(const char* file)
{
    for (const TableSource& t : kTables)
        if (std::strcmp(t.file, file) == 0)
            return &t;
    return nullptr;
}

int usage()
{
    std::fprintf(stderr, "usage: kq_codepage_tables DIR\n       kq_codepage_tables --one NAME.tbl FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<uint16_t> table;
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
        const TableSource* t = find_table(argv[2]);
        if (t == nullptr) {
            std::fprintf(stderr, "kq_codepage_tables: unknown table %s\n", argv[2]);
            return 2;
        }
        return build_table(t->iconv_name, table) && write_table(table, argv[3]) ? 0 : 1;
    }
    if (argc != 2 || argv[1][0] == '-')
        return usage();
    for (const TableSource& t : kTables) {
        if (!build_table(t.iconv_name, table) || !write_table(table, std::string(argv[1]) + "/" + t.file))
            return 1;
    }
    return 0;
}
