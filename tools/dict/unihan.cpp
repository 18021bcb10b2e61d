/*
 * Reads a Unihan file into memory and picks out the values of one field, keyed by 16-bit code
 * point. The file is loaded whole, and decompressed first when its name ends in .bz2, so the
 * parser sees the same plain text either way. Failures to read or decompress leave as exceptions,
 * while lines that do not match are passed over.
 */
#include "tools/dict/unihan.h"
#include "tools/whole_file.h"

#include <bzlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool ends_with(const std::string& s, const char* tail)
{
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::string read_whole(const std::string& path)
{
    if (int error = file_read_error(path); error != 0)
        throw std::runtime_error(path + ": " + std::strerror(error));
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    std::string out;
    char buffer[65536];
    if (!ends_with(path, ".bz2")) {
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
            out.append(buffer, n);
        return out;
    }
    int error = BZ_OK;
    BZFILE* bz = BZ2_bzReadOpen(&error, f.get(), 0, 0, nullptr, 0);
    // The read that reaches the end of the stream can still deliver bytes, so BZ_STREAM_END also
    // appends. Any other way out of the loop, such as a truncated file, throws below.
    while (error == BZ_OK) {
        int n = BZ2_bzRead(&error, bz, buffer, sizeof buffer);
        if (error == BZ_OK || error == BZ_STREAM_END)
            out.append(buffer, static_cast<size_t>(n));
    }
    BZ2_bzReadClose(nullptr, bz);
    if (error != BZ_STREAM_END)
        throw std::runtime_error(path + ": not a whole bzip2 stream");
    return out;
}

}  // namespace

std::map<uint16_t, std::string> unihan_field(const std::string& path, const std::string& field)
{
    std::string text = read_whole(path);
    std::map<uint16_t, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // U+XXXX <tab> field <tab> value; code points beyond the BMP are left out.
        size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        // A first tab at index 6 means exactly four digits after "U+": "U+4E00" passes, "U+20000"
        // has its tab at 7 and is skipped. Blank and comment lines fail here too.
        if (line.compare(0, 2, "U+") != 0 || tab2 == std::string::npos || tab1 != 6)
            continue;
        if (line.compare(tab1 + 1, tab2 - tab1 - 1, field) != 0)
            continue;
        // strtoul stops at the tab. A repeated code point keeps its last value.
        out[static_cast<uint16_t>(std::strtoul(line.c_str() + 2, nullptr, 16))] = line.substr(tab2 + 1);
    }
    return out;
}
