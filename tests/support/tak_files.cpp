/*
 * Makes TAK files and their source WAVs from one table of rows, and does byte-level work on TAK
 * data for tests. A request for a TAK name finds its row, asks tak_source_wav for the WAV, which
 * comes back into tak_fixture under the name plus ".wav", and then runs the encoder on it with the
 * row's options. Each result goes through cached_media, which hands the maker the path to write.
 * The stream information edit and the mix-down at the end work on strings alone and don't use the
 * table.
 */
#include "tests/support/tak_files.h"

#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"
#include "tests/support/byte_builders.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kTones[] = {"440", "660", "550", "330", "880", "220"};

// One fixture: the signal sox generates and the encoder options that turn it into a TAK file. The
// name also serves, with ".wav" added, as the name of the source signal.
struct FixtureRow {
    const char* name;
    int rate, channels, bits, seconds;
    // Placed before the input and output paths on the encoder's command line.
    std::vector<std::string> options;
    bool quiet_middle;  // silent through the middle half
    int source_bits = 0;  // made at these bits, then widened: low zero bits
};

// The table is a function-local static that is never changed, so the makers in tak_fixture can
// hold references to its rows.
const std::vector<FixtureRow>& fixture_rows()
{
    static const std::vector<FixtureRow> rows = {
        {"s16-44k.tak", 44100, 2, 16, 1, {}, false},
        {"s8-mono-8k.tak", 8000, 1, 8, 1, {}, false},
        {"s24-96k.tak", 96000, 2, 24, 1, {"-p"}, false},
        {"s16-mono-22k.tak", 22050, 1, 16, 1, {"-l", "2", "-p"}, false},
        {"s16-48k-t5.tak", 48000, 2, 16, 1, {"-t", "5"}, false},
        {"s16-d0.tak", 44100, 2, 16, 1, {"-d", "0", "-l", "0"}, false},
        {"s16-d1.tak", 44100, 2, 16, 1, {"-d", "1"}, false},
        {"s16-d2.tak", 44100, 2, 16, 1, {"-d", "2", "-l", "2"}, false},
        {"s16-3ch-44k.tak", 44100, 3, 16, 1, {}, false},
        {"s16-4ch-44k.tak", 44100, 4, 16, 1, {}, false},
        {"s16-5ch-44k.tak", 44100, 5, 16, 1, {}, false},
        {"s24-6ch-48k.tak", 48000, 6, 24, 1, {"-l", "2"}, false},
        {"s8-6ch-22k.tak", 22050, 6, 8, 1, {}, false},
        {"s16-20s.tak", 44100, 2, 16, 20, {}, false},
        {"quiet-20s.tak", 44100, 2, 16, 20, {}, true},
        {"old-encoder.tak", 44100, 2, 16, 1, {"-v", "0x1FFFF"}, false},
        {"version-2.tak", 44100, 2, 16, 1, {"-v", "0x20000"}, false},
        {"s16-f32-s4.tak", 44100, 2, 16, 1, {"-f", "32", "-s", "4"}, false},
        {"s16-f256-s8.tak", 44100, 2, 16, 1, {"-f", "256", "-s", "8", "-p", "-d", "1"}, false},
        {"s24-f16-s2.tak", 96000, 2, 24, 1, {"-f", "16", "-s", "2"}, false},
        {"s8-f12.tak", 8000, 1, 8, 1, {"-f", "12", "-s", "2"}, false},
        {"s24-6ch-f48.tak", 48000, 6, 24, 1, {"-f", "48", "-s", "3"}, false},
        {"s16-mono-22k-q3.tak", 22050, 1, 16, 1, {"-f", "96", "-s", "5", "-q", "3", "-p"}, false},
        // Every coding path of the encoder, one file at a time and drawn per
        // frame by a seed (-r).
        {"s16-l3.tak", 44100, 2, 16, 1, {"-l", "3"}, false},
        {"s16-d4.tak", 44100, 2, 16, 1, {"-d", "4"}, false},
        {"s16-d5.tak", 44100, 2, 16, 1, {"-d", "5", "-l", "0"}, false},
        {"s16-d6.tak", 44100, 2, 16, 1, {"-d", "6"}, false},
        {"s16-d7.tak", 44100, 2, 16, 1, {"-d", "7", "-l", "2"}, false},
        {"s24-d5-l3.tak", 96000, 2, 24, 1, {"-d", "5", "-l", "3"}, false},
        {"s24-d7-l3.tak", 96000, 2, 24, 1, {"-d", "7", "-l", "3", "-p"}, false},
        {"s24-wasted.tak", 44100, 2, 24, 1, {"-w"}, false, 16},
        {"s16-wasted-quiet.tak", 44100, 2, 16, 2, {"-w", "-l", "3"}, true},
        {"s16-count2.tak", 44100, 2, 16, 1, {"-c", "-d", "7"}, false},
        {"s16-full-f32.tak", 44100, 2, 16, 1, {"-f", "32", "-s", "4", "-P"}, false},
        {"s24-full-f256.tak", 96000, 2, 24, 1, {"-f", "256", "-s", "2", "-P", "-q", "6", "-p"}, false},
        {"s8-full-f12.tak", 8000, 1, 8, 1, {"-f", "12", "-s", "3", "-P", "-q", "4"}, false},
        {"s16-3ch-M.tak", 44100, 3, 16, 1, {"-M"}, false},
        {"s16-4ch-M.tak", 44100, 4, 16, 1, {"-M", "-f", "16", "-s", "2", "-P"}, false},
        {"s8-5ch-M.tak", 22050, 5, 8, 1, {"-M", "-l", "2"}, false},
        {"s24-6ch-M.tak", 48000, 6, 24, 1, {"-M", "-L", "-l", "3"}, false},
        {"s16-blocks.tak", 44100, 2, 16, 1, {"-m", "-L", "-X"}, false},
        {"s16-44k-t1.tak", 44100, 2, 16, 1, {"-t", "1"}, false},
        {"s16-44k-t2.tak", 44100, 2, 16, 1, {"-t", "2"}, false},
        {"s16-44k-t3.tak", 44100, 2, 16, 1, {"-t", "3"}, false},
        {"s16-48k-t4.tak", 48000, 2, 16, 1, {"-t", "4"}, false},
        {"s24-96k-t6.tak", 96000, 2, 24, 1, {"-t", "6"}, false},
        {"s16-22k-t7.tak", 22050, 2, 16, 1, {"-t", "7", "-r", "11"}, false},
        {"s16-32k-t8.tak", 32000, 2, 16, 1, {"-t", "8", "-r", "12", "-p"}, false},
        {"s16-44k-t9.tak", 44100, 1, 16, 1, {"-t", "9"}, false},
        {"rot-s16-44k.tak", 44100, 2, 16, 2, {"-r", "1", "-f", "32", "-s", "4"}, false},
        {"rot-s24-96k.tak", 96000, 2, 24, 1, {"-r", "2", "-f", "24", "-s", "3", "-p"}, false},
        {"rot-s8-11k.tak", 11025, 1, 8, 1, {"-r", "3", "-f", "8", "-w"}, false},
        {"rot-s16-6k.tak", 6000, 2, 16, 1, {"-r", "4", "-f", "16", "-s", "2", "-p"}, false},
        {"rot-s16-32k.tak", 32000, 2, 16, 1, {"-r", "5", "-p"}, false},
        {"rot-s16-37k8.tak", 37800, 2, 16, 1, {"-r", "6", "-f", "48", "-s", "2"}, false},
        {"rot-s16-88k.tak", 88200, 2, 16, 1, {"-r", "13", "-f", "64", "-s", "3", "-p"}, false},
        {"rot-s16-176k.tak", 176400, 2, 16, 1, {"-t", "4", "-r", "7", "-f", "64", "-s", "5", "-p"}, false},
        {"rot-s24-192k.tak", 192000, 2, 24, 1, {"-t", "6", "-r", "8", "-f", "128", "-s", "8", "-p"}, false},
        {"rot-6ch-M.tak", 48000, 6, 16, 1, {"-M", "-r", "9", "-f", "32", "-s", "2", "-p"}, false},
        {"rot-quiet-w.tak", 44100, 2, 16, 2, {"-r", "10", "-w", "-f", "16"}, true},
        // Residue parts on both sides of the rates whose unit has no factor
        // of two (33075 to 44099 Hz), and one mode a subframe inside them.
        {"parts-6000.tak", 6000, 2, 16, 1, {"-p", "-f", "8", "-s", "2"}, false},
        {"parts-11025.tak", 11025, 2, 16, 1, {"-p"}, false},
        {"parts-22050.tak", 22050, 2, 16, 1, {"-p"}, false},
        {"parts-32000.tak", 32000, 2, 16, 1, {"-p"}, false},
        {"parts-33074.tak", 33074, 2, 16, 1, {"-p"}, false},
        {"parts-33075.tak", 33075, 2, 16, 1, {"-p"}, false},
        {"parts-37800.tak", 37800, 2, 16, 1, {"-p", "-f", "16", "-s", "3"}, false},
        {"parts-40000.tak", 40000, 2, 16, 1, {"-p"}, false},
        {"parts-44099.tak", 44099, 2, 16, 1, {"-p"}, false},
        {"parts-44100.tak", 44100, 2, 16, 1, {"-p"}, false},
        {"parts-48000.tak", 48000, 2, 16, 1, {"-p"}, false},
        {"one-mode-33075.tak", 33075, 2, 16, 1, {"-r", "14", "-f", "16", "-s", "2"}, false},
        {"one-mode-44099.tak", 44099, 2, 16, 1, {"-r", "15"}, false},
        // A last frame of 8 samples, stored raw.
        {"raw-last-s16.tak", 8200, 2, 16, 1, {"-t", "7", "-r", "16", "-f", "8"}, false},
        {"raw-last-s24-mono.tak", 8200, 1, 24, 1, {"-t", "7"}, false},
        // 1500 frames of 512 samples, the last one as long as the others.
        {"equal-1500.tak", 8000, 2, 16, 96, {"-t", "7"}, false},
        {"quiet-1500.tak", 8000, 2, 16, 96, {"-t", "7"}, true},
    };
    return rows;
}

// Writes the row's signal to path and returns false when a sox run fails. A row with source_bits
// needs two runs, one to make the narrow file and one to widen it.
bool sox_wav(const std::string& path, const FixtureRow& row)
{
    // For "s24-wasted.tak" the tone is made at 16 bits in a side file and then widened to 24,
    // which leaves the low 8 bits of each sample zero. Generating it at 24 bits directly would
    // fill those bits.
    const int bits = row.source_bits != 0 ? row.source_bits : row.bits;
    const std::string made = row.source_bits != 0 ? path + ".narrow.wav" : path;
    // A quiet row generates only half its length as tone, because the pad effect below adds the
    // other half as silence.
    const double seconds = row.quiet_middle ? row.seconds / 2.0 : row.seconds;
    std::vector<std::string> args = {"sox", "-r", std::to_string(row.rate), "-c", std::to_string(row.channels),
                                     "-n", "-b", std::to_string(bits), "-t", "wav", made, "synth",
                                     std::to_string(seconds)};
    // Each channel gets its own frequency, so swapped or mixed-up channels change the result. The
    // table has six tones, enough for the widest rows without a repeat.
    for (int c = 0; c < row.channels; ++c) {
        args.push_back("sine");
        args.push_back(kTones[c % 6]);
    }
    args.push_back("gain");
    args.push_back("-3");
    if (row.quiet_middle) {
        args.push_back("pad");
        // The pad argument is length@position, with the position counted in the tone. For 20
        // seconds this is 10 seconds of silence at 5: tone from 0 to 5, silence to 15, tone to 20.
        args.push_back(std::to_string(seconds) + "@" + std::to_string(row.seconds / 4.0));
    }
    if (run_tool(args).status != 0)
        return false;
    if (row.source_bits == 0)
        return true;
    bool ok = run_tool({"sox", made, "-b", std::to_string(row.bits), "-t", "wav", path}).status == 0;
    // The narrow file is removed whether or not the widening worked.
    std::remove(made.c_str());
    return ok;
}

// Writes a copy of the file at from to path with a tag appended; the audio bytes before the tag
// stay as they were.
bool tagged(const std::string& from, const std::string& path)
{
    // An empty path means the untagged fixture could not be made, so this one fails too.
    if (from.empty())
        return false;
    // An APEv2 tag of one item: header, item, footer.
    std::string item = le32(1) + le32(0) + "Title" + std::string(1, '\0') + "T";
    // Header and footer differ only in their flags. The size field counts the item and the footer
    // but not the header: the item is 4 + 4 + 6 + 1 = 15 bytes, so the field holds 47. The 1 after
    // it is the number of items.
    auto block = [&](uint32_t flags) {
        return std::string("APETAGEX") + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) +
               le32(flags) + std::string(8, '\0');
    };
    // Bit 31 of the flags says that the tag has a header, and bit 29 marks the block that is the
    // header. That gives 0xA0000000 in front of the item and 0x80000000 behind it.
    write_file(path, read_file(from) + block(0xA0000000u) + item + block(0x80000000u));
    return true;
}

}  // namespace

// Serves both the TAK names and their ".wav" sources, and returns an empty string for a name that
// is in neither group.
std::string tak_fixture(const std::string& name)
{
    if (name == "tagged-s16-44k.tak")
        return cached_media(name, [](const std::string& p) { return tagged(tak_fixture("s16-44k.tak"), p); });
    for (const FixtureRow& row : fixture_rows()) {
        // Checked for each row next to the TAK name itself: "s16-d0.tak.wav" selects the sox
        // signal, "s16-d0.tak" the encoded file.
        if (name == std::string(row.name) + ".wav")
            return cached_media(name, [&row](const std::string& p) { return sox_wav(p, row); });
        if (name == row.name)
            return cached_media(name, [&row](const std::string& p) {
                // This re-enters tak_fixture with the ".wav" name, so one request for a TAK file
                // can make two cached files. The recursion ends there, since the WAV maker asks
                // for no other fixture.
                std::string wav = tak_source_wav(row.name);
                if (wav.empty())
                    return false;
                std::vector<std::string> args = {media_program("tools/tak-encode")};
                args.insert(args.end(), row.options.begin(), row.options.end());
                args.push_back(wav);
                args.push_back(p);
                return run_tool(args).status == 0;
            });
    }
    return std::string();
}

std::string tak_source_wav(const std::string& name)
{
    // The tagged file has no row and so no WAV of its own name; its audio is that of the untagged
    // fixture.
    if (name == "tagged-s16-44k.tak")
        return tak_fixture("s16-44k.tak.wav");
    return tak_fixture(name + ".wav");
}

// The TAK names in table order with the tagged file last; the ".wav" sources are left out.
const std::vector<std::string>& tak_fixture_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const FixtureRow& row : fixture_rows())
            n.push_back(row.name);
        n.push_back("tagged-s16-44k.tak");
        return n;
    }();
    return names;
}

// Bits are counted from the lowest bit of the first payload byte, and bit i of value goes to bit
// first + i. With first 10 and count 3, bits 2 to 4 of file[9] change. The caller must keep the
// range inside the payload and count at 64 or less.
std::string tak_edit_streaminfo(std::string file, int first, int count, uint64_t value)
{
    // "tBaK", then the stream information block: type, 24-bit size, payload, CRC.
    if (file.size() < 8 || (static_cast<unsigned char>(file[4]) & 0x7F) != 1)
        return file;
    // The size is stored lowest byte first and includes the 3 CRC bytes. With size 13 the payload
    // is file[8] to file[17] and the CRC is file[18] to file[20].
    size_t size = static_cast<unsigned char>(file[5]) | static_cast<unsigned char>(file[6]) << 8 |
                  static_cast<size_t>(static_cast<unsigned char>(file[7])) << 16;
    if (size <= 3 || file.size() < 8 + size)
        return file;
    for (int i = 0; i < count; ++i) {
        size_t bit = static_cast<size_t>(first + i);
        auto& byte = reinterpret_cast<unsigned char&>(file[8 + bit / 8]);
        if ((value >> i) & 1)
            byte = static_cast<unsigned char>(byte | (1u << (bit % 8)));
        else
            byte = static_cast<unsigned char>(byte & ~(1u << (bit % 8)));
    }
    // Computed after the bits are changed and over the payload alone, without the block header.
    // Unlike the size, the CRC is stored highest byte first.
    uint32_t reg = tak_crc(reinterpret_cast<const uint8_t*>(file.data()) + 8, size - 3);
    file[8 + size - 3] = static_cast<char>(reg >> 16);
    file[8 + size - 2] = static_cast<char>(reg >> 8);
    file[8 + size - 1] = static_cast<char>(reg);
    return file;
}

// Expects 3 to 6 channels, as x has room for six and the last branch reads at least five, and a
// bits value from 1 to 24 so that both shifts stay in range.
std::string tak_mixed_words(const std::string& s32le, int channels, int bits)
{
    // The mix is computed at the source's own width and then shifted up to 24 bits. For 16-bit
    // sources s is 8, so a result of 355 becomes the word 90880.
    const int s = 24 - bits;
    // The cast drops the fraction toward zero before the shift, so the low s bits of a word stay
    // zero. Shifting as unsigned keeps negative values well defined.
    auto word = [s](double v) { return le32(static_cast<uint32_t>(static_cast<int32_t>(v)) << s); };
    auto f = [](int64_t v) { return static_cast<double>(static_cast<float>(v)); };
    std::string out;
    size_t frame = static_cast<size_t>(channels) * 4;
    // Bytes at the end that don't fill a whole frame are dropped.
    for (size_t at = 0; at + frame <= s32le.size(); at += frame) {
        int64_t x[6];
        for (int c = 0; c < channels; ++c) {
            int32_t w;
            std::memcpy(&w, s32le.data() + at + 4 * static_cast<size_t>(c), 4);
            // The input words hold the sample in their top bits: at 16 bits, 0x12340000 gives
            // 0x1234. The shift keeps the sign.
            x[c] = w >> (32 - bits);
        }
        if (channels == 3) {
            // With three channels the first two pass through unscaled and the third is dropped.
            out += word(static_cast<double>(x[0])) + word(static_cast<double>(x[1]));
        } else if (channels == 4) {
            // The shared term is rounded to float while the rest stays in double, so moving a cast
            // can change the last bit. It is subtracted on the left and added on the right: for
            // samples 1000, 1000, 100, 100 it is about 58.58, and the words carry 355 and 472.
            double r = static_cast<float>(f(x[2] + x[3]) * 0.29288);
            out += word(f(x[0]) * 0.4142 - r) + word(r + f(x[1]) * 0.4142);
        } else {
            double centre = static_cast<float>(f(x[2]) * 0.2265);
            // Five channels take the last two at indexes 3 and 4, six at 4 and 5, so index 3 of
            // six is left out. For samples 1000, 1000, 1000, 1000, 0 both centre and r are about
            // 226.5, which gives 320 on the left and 773 on the right.
            double r = static_cast<float>(f(channels == 5 ? x[3] + x[4] : x[4] + x[5]) * 0.2265);
            out += word(centre + f(x[0]) * 0.32037 - r) + word(r + (centre + f(x[1]) * 0.32037));
        }
    }
    return out;
}
