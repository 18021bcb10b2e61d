// jpeg-to-mls: writes the MLS form of a baseline JPEG whose tables are the
// typical ones (cjpeg -baseline -quality Q, without -optimize): one APP1
// header of 16 bytes that names the quality, the size and each component's
// sampling and tables, followed by the JPEG's own entropy-coded data.
#include "tools/whole_file.h"
#include "ui_bridge/bitmap/mls_tables.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: jpeg-to-mls IN.jpg OUT.mls\n"
                 "Writes the MLS form of a three-component baseline JPEG with the typical\n"
                 "quantisation tables of one quality and the typical Huffman tables.\n"
                 "OUT.mls may be - for standard output.\n"
                 "  -h, --help  this text\n");
}

// What read_parts collects and main turns into the MLS header. The slot numbers in quant_of, dc_of
// and ac_of come straight from the file and can be as high as 255 or 15; quality_of and main check
// that they are at most 1 before using them as an index.
struct jpeg_parts {
    int quant[4][64];  // natural order
    bool quant_defined[4] = {};
    // First index 0 for DC and 1 for AC, second the slot. Each string is the 16 length counts
    // followed by the symbols, the same form typical_huffman returns, so the two compare with a
    // plain string test. A slot the file never defines stays empty.
    std::string huffman[2][4];  // counts and symbols of each slot
    int height = 0, width = 0;
    uint8_t sampling[3] = {}, quant_of[3] = {}, ids[3] = {};
    uint8_t dc_of[3] = {}, ac_of[3] = {};
    // Offset in the file of the first byte after the scan header; main copies from here to the end
    // of the file.
    size_t entropy = 0;
};

// Big-endian 16-bit value at `at`; the caller makes sure that both bytes exist. The casts matter
// where char is signed: bytes 01 E0 give 480, while an uncast E0 would be sign-extended and spoil
// the upper bits.
unsigned be16(const std::string& s, size_t at)
{
    return static_cast<unsigned>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// The typical table written as a DHT segment stores it. The argument to the table maker is the
// segment's own class and slot byte, so AC table 1 is asked for as 0x11.
std::string typical_huffman(int cls, int number)
{
    const mls_derived_tbl* t = MLS_make_d_derived_tbl(cls << 4 | number);
    if (t == nullptr)
        return "";
    // bits is indexed by code length, from 1 to 16, so the copy starts at bits + 1. The symbol
    // count is the sum of those 16 counts: a table with 12 symbols gives a string of 28 bytes.
    std::string out(reinterpret_cast<const char*>(t->bits + 1), 16);
    size_t symbols = 0;
    for (int l = 1; l <= 16; ++l)
        symbols += t->bits[l];
    return out + std::string(reinterpret_cast<const char*>(t->huffval), symbols);
}

// The reason it is refused, or "".
std::string read_parts(const std::string& s, jpeg_parts& p)
{
    // Four bytes are asked for, though only the two of the start marker are looked at here; the
    // segments are walked from offset 2.
    if (s.size() < 4 || static_cast<uint8_t>(s[0]) != 0xFF || static_cast<uint8_t>(s[1]) != 0xD8)
        return "not a JPEG file";
    size_t pos = 2;
    bool frame = false;
    // Each turn needs a marker and its length, four bytes. The walk ends at the first scan header,
    // so tables or scans that come after it are not looked at.
    while (pos + 4 <= s.size()) {
        if (static_cast<uint8_t>(s[pos]) != 0xFF)
            return "damaged marker structure";
        uint8_t code = static_cast<uint8_t>(s[pos + 1]);
        size_t length = be16(s, pos + 2);
        // The length counts its own two bytes but not the marker. With pos 2 and length 67 the
        // body starts at 6 and the segment ends at 71, leaving 65 bytes of body.
        size_t body = pos + 4, end = pos + 2 + length;
        if (length < 2 || end > s.size())
            return "segment past the end";
        if (code == 0xDB) {
            // One segment may hold several tables, each a precision and slot byte followed by 64
            // values, hence steps of 65. A later table for the same slot replaces the earlier one.
            for (size_t i = body; i < end;) {
                int precision = static_cast<uint8_t>(s[i]) >> 4, number = s[i] & 3;
                if (precision != 0 || i + 65 > end)
                    return "16-bit quantisation table";
                // The file lists the values in zigzag order; mls_n_order0 moves each to its
                // natural position, the order quality_of compares in.
                for (int k = 0; k < 64; ++k)
                    p.quant[number][mls_n_order0[k]] = static_cast<uint8_t>(s[i + 1 + k]);
                p.quant_defined[number] = true;
                i += 65;
            }
        } else if (code == 0xC4) {
            // Several tables may follow each other here too, each as long as its counts say: 17
            // bytes and then the symbols. A tail shorter than 17 bytes is ignored.
            for (size_t i = body; i + 17 <= end;) {
                int cls = static_cast<uint8_t>(s[i]) >> 4, number = s[i] & 3;
                size_t symbols = 0;
                for (int l = 1; l <= 16; ++l)
                    symbols += static_cast<uint8_t>(s[i + l]);
                if (cls > 1 || i + 17 + symbols > end)
                    return "damaged Huffman table";
                p.huffman[cls][number] = s.substr(i + 1, 16 + symbols);
                i += 17 + symbols;
            }
        } else if (code == 0xC0) {
            // 17 is the only length that fits three components: 2 for the length, 1 precision, 2
            // height, 2 width, 1 component count and 3 times 3 bytes of id, sampling and table
            // slot.
            if (length != 17 || static_cast<uint8_t>(s[body]) != 8 || static_cast<uint8_t>(s[body + 5]) != 3)
                return "not an 8-bit three-component frame";
            p.height = static_cast<int>(be16(s, body + 1));
            p.width = static_cast<int>(be16(s, body + 3));
            for (int c = 0; c < 3; ++c) {
                p.ids[c] = static_cast<uint8_t>(s[body + 6 + 3 * c]);
                p.sampling[c] = static_cast<uint8_t>(s[body + 7 + 3 * c]);
                p.quant_of[c] = static_cast<uint8_t>(s[body + 8 + 3 * c]);
            }
            if (p.ids[0] == 'R' && p.ids[1] == 'G' && p.ids[2] == 'B')
                return "RGB-coded (components R, G, B): MLS samples are YCbCr";
            // The code for frames that are not baseline. C4, C8 and CC lie in the same range but
            // do not start a frame; C4 is handled above, the other two are skipped like an unknown
            // segment.
            frame = true;
        } else if ((code >= 0xC1 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)) {
            // Every other start-of-frame code ends here, such as C2 for progressive. C4, C8 and CC
            // share the range but start no frame.
            return "not a baseline JPEG";
        } else if (code == 0xEE && length >= 14 && s.compare(body, 5, "Adobe") == 0 && s[body + 11] == 0) {
            // The transform byte is the twelfth of the body, so a segment length of at least 14
            // keeps it inside the segment.
            return "RGB-coded (Adobe transform 0): MLS samples are YCbCr";
        } else if (code == 0xDD) {
            // Refused whatever interval the segment gives, even 0.
            return "restart markers have no MLS form";
        } else if (code == 0xDA) {
            // 12 is the length with three components: 2 for the length, 1 count, 3 times 2 bytes
            // and 3 bytes of spectral range. The frame must come first, as the ids it stored are
            // compared below.
            if (!frame || length != 12 || static_cast<uint8_t>(s[body]) != 3)
                return "not one interleaved scan of three components";
            for (int c = 0; c < 3; ++c) {
                // The MLS header keeps no component ids, only three entries in frame order, so the
                // scan has to use that same order.
                if (static_cast<uint8_t>(s[body + 1 + 2 * c]) != p.ids[c])
                    return "scan components out of frame order";
                p.dc_of[c] = static_cast<uint8_t>(s[body + 2 + 2 * c]) >> 4;
                p.ac_of[c] = s[body + 2 + 2 * c] & 0x0F;
            }
            // Coefficients 0 to 63 in one pass without successive approximation, the values a
            // sequential scan carries.
            if (s[body + 7] != 0 || s[body + 8] != 63 || s[body + 9] != 0)
                return "not a sequential scan";
            p.entropy = end;
            return "";
        }
        pos = end;
    }
    return "no scan";
}

// The quality whose typical tables the JPEG holds, or 0.
int quality_of(const jpeg_parts& p)
{
    // Tries the qualities upwards and returns the first whose tables fit all three components, so
    // the lowest wins if two give equal tables. One differing value rules a quality out.
    for (int q = 1; q <= 100; ++q) {
        uint16_t table[2][65];
        mls_quality_tables(q, table[0], table[1]);
        bool match = true;
        for (int c = 0; c < 3 && match; ++c) {
            int number = p.quant_of[c];
            // A slot above 1 or one without a table can match no quality, so the search stops at
            // once. The test also keeps `number` inside both arrays.
            if (number > 1 || !p.quant_defined[number])
                return 0;
            for (int k = 0; k < 64 && match; ++k)
                match = p.quant[number][k] == table[number][k];
        }
        if (match)
            return q;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc != 3) {
        usage(stderr);
        return 2;
    }
    std::string s;
    if (!read_whole_file("jpeg-to-mls", argv[1], &s))
        return 1;
    jpeg_parts p;
    std::string refused = read_parts(s, p);
    int quality = refused.empty() ? quality_of(p) : 0;
    if (refused.empty() && quality == 0)
        refused = "quantisation tables of no single quality";
    for (int c = 0; c < 3 && refused.empty(); ++c) {
        // The slot tests come first because the huffman array has only four slots per class while
        // the file can name up to 15; they also make sure each number fits its two bits in the
        // header.
        if (p.dc_of[c] > 1 || p.ac_of[c] > 1 || p.huffman[0][p.dc_of[c]] != typical_huffman(0, p.dc_of[c]) ||
            p.huffman[1][p.ac_of[c]] != typical_huffman(1, p.ac_of[c]))
            refused = "Huffman tables other than the typical ones (optimised?)";
    }
    if (!refused.empty()) {
        std::fprintf(stderr, "jpeg-to-mls: %s: %s\n", argv[1], refused.c_str());
        return 1;
    }
    // Built from a list of characters, so the zero byte of the length does not end the string. The
    // length 16 counts itself (2), the name (3), the quality (1), height and width (4) and the six
    // component bytes added below; with the marker the header takes 18 bytes.
    std::string out = {'\xFF', '\xE1', 0, 16, 'M', 'L', 'S', static_cast<char>(quality),
                       static_cast<char>(p.height >> 8), static_cast<char>(p.height), static_cast<char>(p.width >> 8),
                       static_cast<char>(p.width)};
    for (int c = 0; c < 3; ++c) {
        out += static_cast<char>(p.sampling[c]);
        // Quantisation slot in the upper four bits, then two bits each for the DC and AC slots: a
        // component that uses slot 1 of all three gives 0x15.
        out += static_cast<char>(p.quant_of[c] << 4 | p.dc_of[c] << 2 | p.ac_of[c]);
    }
    // Taken unchanged up to the end of the file, including the end marker when the JPEG has one.
    out += s.substr(p.entropy);
    if (std::strcmp(argv[2], "-") == 0) {
        std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
        return std::cout ? 0 : 1;
    }
    std::ofstream file(argv[2], std::ios::binary);
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) {
        std::fprintf(stderr, "jpeg-to-mls: cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
