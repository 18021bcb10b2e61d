// Test-media tool: codes DSD bits as DST frames (per-frame least-squares
// prediction filters, probability tables from the residual counts, a binary
// arithmetic coder) and writes them as a DST DSDIFF file or as a frame file
// for the SACD image writer. It is written from the frame syntax alone and
// shares nothing with the player's decoder, so that a round trip through the
// decoder is a check of both. Options also write the damaged frames that the
// decoder must refuse.
#include "tools/whole_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Printed to stdout with exit status 0 for -h, and to stderr with status 2 for a bad command line.
// The defaults it quotes are set in Options and make_plan, so a change there has to be repeated
// here.
const char kUsage[] =
    "usage: dst-encode [options] IN OUT\n"
    "  IN   a plain DSDIFF file (\"DSD \" sound chunk), or with -c raw DSD bytes\n"
    "       (8 samples a byte, earliest in the most significant bit, channels\n"
    "       interleaved byte by byte, as dsd-write -f raw writes them)\n"
    "  OUT  the DST-coded DSDIFF file (CMPR \"DST \", FRTE, one DSTF chunk a frame),\n"
    "       or with -F frames a frame file: for each frame a 4-byte big-endian\n"
    "       byte count, then the frame's bytes (no header, no padding)\n"
    "  A frame is 1/75 s of all channels; a short last frame is completed with 0x69.\n"
    "options (lists are comma-separated, one item per filter, table, channel or\n"
    "frame; the last item repeats; channels in maps and segmentations are\n"
    "separated by '/', a single list without '/' is written as the same for all channels):\n"
    "  -c N                raw input with N channels (1-6)\n"
    "  -r RATE             raw input's DSD rate (default 2822400)\n"
    "  -F dff|frames       output form (default dff)\n"
    "  --order N,...       prediction order of each filter, 1-128 (default 32)\n"
    "  --coef-code C,...   coefficient coding of each filter: auto (default), plain,\n"
    "                      M (method 0-2, best Rice parameter) or M:P (Rice 0-7)\n"
    "  --table-len N,...   length of each probability table, 1-64 (default: from the counts)\n"
    "  --table-code C,...  entry coding of each table, as --coef-code\n"
    "  --fseg LIST         filter segmentation: the lengths of each channel's segments\n"
    "                      before its last, in resolution units, e.g. 1176,1176/ (default: one\n"
    "                      segment, same for all channels); at most 4 before the last\n"
    "  --tseg LIST         a separate table segmentation (at most 8 before the last)\n"
    "  --res BYTES         segment resolution in bytes (default 1)\n"
    "  --tres BYTES        the table segmentation's resolution (default: --res)\n"
    "  --fmap LIST         filter of each segment, e.g. 0/1 (default: one filter per channel);\n"
    "                      numbers open in order: 0 first, a new one is the next\n"
    "  --tmap LIST         a separate table mapping (default: the filter mapping)\n"
    "  --half B,...        half-probability bit of each channel (default 0): its first bits,\n"
    "                      as many as the order of its first segment's filter, at 1/2\n"
    "  --throwaway 0|1     value of the coder's first, discarded bit (default 0)\n"
    "  --final low|zeros   code end: the final interval's low end, or its value with the\n"
    "                      most trailing zeros; trailing zeros dropped either way (default low)\n"
    "  --first-coef V      coefficient 0 of filter 0 forced to V (-256..255)\n"
    "  --plain             every frame plain (DST bit 0)\n"
    "  --plain-frames L    these frames (numbers from 0) plain\n"
    "  --arith-tail N      exactly N bits of arithmetic data after the decoder's last read\n"
    "                      (code written whole, coding parameters chosen to fit)\n"
    "  --fault NAME        damaged frames (the rest of each frame is coded as usual):\n"
    "      stuffing        a plain frame with stuffing bits 000001\n"
    "      resolution0     two filter segments a channel, resolution field 0\n"
    "      short-segment   a first filter segment of 127 bytes (1016 bits)\n"
    "      five-segments   five filter segments before the last\n"
    "      table-segments  nine table segments before the last\n"
    "      fifth-table     stereo filter map opening five filters (and tables)\n"
    "      table-number    a filter number past the next new one\n"
    "      map-same        a map same for all channels over different segment counts\n"
    "      map-count       same mapping, table segments not as many as filter segments\n"
    "      coef-method     filter 0 of order 3 coded with method 2 (order 3)\n"
    "      coef-range      filter 0's second coefficient coded past 255\n"
    "      table-method    table 0 of length 3 coded with method 2 (order 3)\n"
    "      table-range     table 0's second entry coded past 128\n"
    "      arith-code      the arithmetic data's first bit 1\n"
    "  --fault-frames L    the frames the fault is written into (default all); the\n"
    "                      other frames keep the options' structure\n"
    "A DST frame larger than the plain frame (1 + channels x 4704 bytes at 2822400 Hz)\n"
    "is written plain. Exit status 0: written; 1: IN cannot be read; 2: refused; each\n"
    "failure with a message on stderr.\n";

using Bytes = std::vector<uint8_t>;
using IntList = std::vector<int>;
using ChannelLists = std::vector<IntList>;

// Ends the program with status 2, so callers need no error path after it and may call it halfway
// through a calculation. The output file is opened at the very end of main, so a refusal before
// that point leaves nothing on disk.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "dst-encode: %s\n", message.c_str());
    std::exit(2);
}

// ---- bit writer (most significant bit first) ----

struct BitWriter {
    // Holds the written bits rounded up to whole bytes. The unused low bits of the last byte are
    // zero, which makes the padding of a finished frame zero bits.
    Bytes bytes;
    // Counts bits, not bytes. The search for an arithmetic tail length in FrameCoder::dst relies
    // on it for the exact header length.
    size_t bits = 0;
    void bit(int b)
    {
        // A new zero byte is opened on every eighth bit, so a 0 bit needs no write of its own. The
        // tenth bit (bits == 9) lands at 0x80 >> 1 = 0x40 of the second byte.
        if (bits % 8 == 0)
            bytes.push_back(0);
        if (b)
            bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
        ++bits;
    }
    // Writes the low n bits of v, highest first. With n = 0 nothing is written, which the Rice
    // code with parameter 0 and zero-width fields depend on.
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    // Two's complement cut to n bits: -3 in 9 bits becomes 0x1FD. The value must fit the field, as
    // the higher bits are dropped silently.
    void put_signed(int v, int n) { put(static_cast<uint32_t>(v) & ((1u << n) - 1), n); }
};

// The number of bits that holds v: the smallest b with v < 2^b (0 for v <= 0).
int log2_round_up(long v)
{
    // The result is the width of a field that can hold every value from 0 to v inclusive: 3 gives
    // 2, but 4 gives 3. This is why an exact power of two takes one bit more than its logarithm.
    int b = 0;
    while (v > 0 && (1L << b) <= v)
        ++b;
    return b;
}

// ---- Rice code: q zeros, a one, p low bits, a sign bit for a nonzero value ----

int rice_bits(int v, int p)
{
    // Worked case: v = -5 with p = 1 has m = 5, so two zeros, the one, one low bit and a sign make
    // 5 bits. The count must follow rice_put, since codings are ranked by it.
    unsigned m = static_cast<unsigned>(std::abs(v));
    return static_cast<int>(m >> p) + 1 + p + (m != 0 ? 1 : 0);
}

// Writes the value in the layout rice_bits counts. For v = -5 and p = 1 the bits are 0 0 1, then
// the low bit 1, then the sign 1.
void rice_put(BitWriter& w, int v, int p)
{
    unsigned m = static_cast<unsigned>(std::abs(v));
    for (unsigned q = m >> p; q > 0; --q)
        w.bit(0);
    w.bit(1);
    w.put(m & ((1u << p) - 1), p);
    // Zero has no sign bit, so it has a single representation and costs p + 1 bits.
    if (m != 0)
        w.bit(v < 0 ? 1 : 0);
}

// Rounds towards minus infinity, where the plain C++ division would round towards zero: -1 gives
// -1 and -9 gives -2. Together with the + 4 of the caller it makes rounding to the nearest, with
// halves going up, on both sides of zero.
int floor_div8(int x) { return x >= 0 ? x / 8 : -((-x + 7) / 8); }

// Coefficient prediction of the three coding methods, for filters and for tables.
struct CodingMethod {
    // Both the number of earlier entries the prediction looks at and the number of leading entries
    // that are written uncoded, because they have no full set of predecessors.
    int order;
    // Weights in eighths with the sign reversed, the nearest earlier entry first. Adding the
    // weighted sum to an entry therefore subtracts its prediction. Slots beyond the order are zero
    // and are not read.
    int filter[3];
    int table[3];
};
// The index in this array is the method number that write_set puts into the frame's two-bit field,
// so the order of the rows is part of the format.
constexpr CodingMethod kMethods[3] = {
    {.order = 1, .filter = {-8}, .table = {-8}},
    {.order = 2, .filter = {-16, 8}, .table = {-16, 8}},
    {.order = 3, .filter = {-9, -5, 6}, .table = {-24, 24, -8}},
};

// The Rice values of a coded set: entry j less the prediction from the entries before.
IntList coded_residuals(const IntList& v, int method, bool table)
{
    // Example with method 0 on the filter entries 10, 12, 13: the sum for 12 is -80, plus 4 is
    // -76, floored to -10, leaving 2; the sum for 13 is -96, which gives -12 and leaves 1. The
    // result is {2, 1}. A set no longer than the method's order yields an empty list.
    const CodingMethod& m = kMethods[method];
    IntList r;
    for (size_t j = m.order; j < v.size(); ++j) {
        int x = 0;
        for (int k = 0; k < m.order; ++k)
            x += (table ? m.table[k] : m.filter[k]) * v[j - 1 - k];
        r.push_back(v[j] + floor_div8(x + 4));
    }
    return r;
}

// A coding choice: method -1 plain, else 0-2 with a Rice parameter; -2 asks for the best.
struct Coding {
    // The default asks codings_for to compare the plain form with every method that fits. Only the
    // values -1 to 2 are a choice that can be written.
    int method = -2;
    int rice = -1;  // -1: the best for the method
};

// Bits of the set after the coded flag under a coding (method and Rice both fixed).
long coding_bits(const IntList& v, Coding c, bool table)
{
    // A table entry takes 7 bits and a coefficient 9, matching the fields of write_set.
    int width = table ? 7 : 9;
    // The plain form has no method or Rice field: 32 coefficients cost 32 x 9 = 288 bits.
    if (c.method < 0)
        return static_cast<long>(v.size()) * width;
    // Two bits of method, three of Rice parameter, then the uncoded leading entries. The coded
    // flag is left out because both forms have it, so the comparison is not affected.
    long bits = 2 + 3 + static_cast<long>(kMethods[c.method].order) * width;
    for (int r : coded_residuals(v, c.method, table))
        bits += rice_bits(r, c.rice);
    return bits;
}

// Every coding a request admits, best first.
std::vector<Coding> codings_for(const IntList& v, Coding want, bool table)
{
    // Pairs each candidate with its size so that the sort needs no second calculation. The result
    // may be empty, when a requested method does not fit the set, and the caller has to check for
    // that.
    std::vector<std::pair<long, Coding>> all;
    auto add = [&](Coding c) { all.push_back({coding_bits(v, c, table), c}); };
    if (want.method == -2 || want.method == -1)
        add(Coding{-1, 0});
    for (int m = 0; m < 3; ++m) {
        if (want.method != -2 && want.method != m)
            continue;
        // A method needs at least one entry beyond its uncoded leading ones. A set of three
        // entries therefore cannot use method 2, whose order is 3.
        if (kMethods[m].order >= static_cast<int>(v.size()))
            continue;
        // All eight Rice parameters are tried unless one was requested, so an automatic request on
        // a long enough set gives 1 + 3 x 8 = 25 candidates.
        for (int p = 0; p < 8; ++p)
            if (want.rice < 0 || want.rice == p)
                add(Coding{m, p});
    }
    // Stable, so candidates of equal size keep the order in which they were added: plain first,
    // then the lower method, then the lower Rice parameter. The same input thus gives the same
    // frame.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Coding> out;
    for (auto& a : all)
        out.push_back(a.second);
    return out;
}

// ---- options ----

enum class Fault {
    // The value none stands for an undamaged frame and is absent from kFaults, so it cannot be
    // asked for by name.
    none, stuffing, resolution0, short_segment, five_segments, table_segments, fifth_table, table_number,
    map_same, map_count, coef_method, coef_range, table_method, table_range, arith_code
};
struct FaultName {
    const char* name;
    Fault fault;
};
// Every fault reachable from the command line needs a row here, as the option parser accepts just
// these names.
constexpr FaultName kFaults[] = {
    {"stuffing", Fault::stuffing},         {"resolution0", Fault::resolution0},
    {"short-segment", Fault::short_segment}, {"five-segments", Fault::five_segments},
    {"table-segments", Fault::table_segments}, {"fifth-table", Fault::fifth_table},
    {"table-number", Fault::table_number}, {"map-same", Fault::map_same},
    {"map-count", Fault::map_count},       {"coef-method", Fault::coef_method},
    {"coef-range", Fault::coef_range},     {"table-method", Fault::table_method},
    {"table-range", Fault::table_range},   {"arith-code", Fault::arith_code},
};

// Carries segmentations and also filter or table maps; for a map the lists in lengths hold numbers
// of filters or tables instead of segment lengths.
struct SegRequest {
    // Tells an absent option from one given with an empty list. For table segmentation and mapping
    // this decides whether the frame says "same as the filters".
    bool given = false;
    bool same_all = true;
    ChannelLists lengths;  // per channel, the segments before the last, in resolution units
};

// The command line as parsed. main also makes a copy that apply_fault_structure alters, so
// undamaged frames go on using the original.
struct Options {
    int channels = 0;  // raw input when set
    uint32_t rate = 2822400;
    std::string form = "dff";
    IntList orders{32};
    // One automatic request; pick repeats the last item, so this single entry serves every filter.
    // The table codings work the same way.
    std::vector<Coding> coef_codes{Coding{}};
    IntList table_lengths;  // empty: from the counts
    std::vector<Coding> table_codes{Coding{}};
    SegRequest fseg, tseg;
    int res = 1;
    int tres = 0;  // 0: res
    SegRequest fmap, tmap;  // lists of filter / table numbers
    IntList half{0};
    int throwaway = 0;
    bool zeros_final = false;
    bool first_coef_set = false;
    int first_coef = 0;
    bool all_plain = false;
    std::set<int> plain_frames;
    // Negative means no fixed tail. Zero is a real request: the frame then ends exactly with the
    // code and has no padding bits.
    int arith_tail = -1;
    Fault fault = Fault::none;
    // Cleared by --fault-frames, after which only the listed frame numbers are damaged.
    bool fault_all = true;
    std::set<int> fault_frames;
};

IntList parse_ints(const std::string& s, const char* what)
{
    IntList out;
    size_t start = 0;
    // An empty string gives an empty list. The <= lets the loop run once more after a trailing
    // comma, so "1," meets an empty item and is refused instead of being read as a single number.
    while (start <= s.size() && !s.empty()) {
        size_t end = s.find(',', start);
        std::string item = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char* stop = nullptr;
        long v = std::strtol(item.c_str(), &stop, 10);
        // strtol stops at the first character it cannot use, so anything left over, as in "12x",
        // is an error.
        if (item.empty() || *stop != 0)
            fail(std::string("bad number in ") + what + ": " + s);
        out.push_back(static_cast<int>(v));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

SegRequest parse_channels(const std::string& s, const char* what)
{
    SegRequest request;
    request.given = true;
    // The mere presence of a slash selects separate lists. "1176/" therefore means one explicit
    // segment for the first channel and none for the second, not one list for both.
    request.same_all = s.find('/') == std::string::npos;
    size_t start = 0;
    while (true) {
        size_t end = s.find('/', start);
        std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part is a valid empty list: a channel without explicit segments.
        request.lengths.push_back(part.empty() ? IntList{} : parse_ints(part, what));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return request;
}

Coding parse_coding(const std::string& s)
{
    if (s == "auto")
        return Coding{};
    if (s == "plain")
        return Coding{-1, 0};
    // A method without a colon, such as "1", leaves rice at -1, and codings_for then tries all
    // eight parameters. "1:3" fixes both.
    Coding c;
    c.method = std::atoi(s.c_str());
    size_t colon = s.find(':');
    if (colon != std::string::npos)
        c.rice = std::atoi(s.c_str() + colon + 1);
    if (s.empty() || s[0] < '0' || s[0] > '2' || (colon != std::string::npos && (c.rice < 0 || c.rice > 7)))
        fail("bad coding: " + s);
    return c;
}

std::vector<Coding> parse_codings(const std::string& s)
{
    std::vector<Coding> out;
    size_t start = 0;
    while (true) {
        size_t end = s.find(',', start);
        out.push_back(parse_coding(s.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::set<int> parse_set(const std::string& s)
{
    IntList v = parse_ints(s, "frame list");
    return std::set<int>(v.begin(), v.end());
}

template <typename T>
T pick(const std::vector<T>& v, size_t i)
{
    // Repeats the last item for indexes past the end, which is the rule the usage text states for
    // lists. An empty vector gives a default value, zero for numbers, so a caller for whom zero is
    // invalid must refuse empty lists first.
    return v.empty() ? T{} : v[std::min(i, v.size() - 1)];
}

// ---- input ----

struct Input {
    int channels = 0;
    uint32_t rate = 0;
    Bytes dsd;  // interleaved bytes
};

// Reads n bytes, at most 8, as a big-endian number. It does no bounds check; the callers test the
// length of the chunk or file beforehand.
uint64_t be(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b[at + i];
    return v;
}

Input read_dsdiff(const Bytes& f)
{
    Input in;
    if (f.size() < 16 || std::memcmp(f.data(), "FRM8", 4) != 0 || std::memcmp(f.data() + 12, "DSD ", 4) != 0)
        fail("input is not a DSDIFF file");
    // Bytes after the end of the form are ignored, and a form size larger than the file is cut to
    // the file. The loop below then relies on end alone.
    size_t end = std::min<uint64_t>(f.size(), 12 + be(f, 4, 8));
    bool sound = false;
    for (size_t at = 16; at + 12 <= end;) {
        uint64_t size = be(f, at + 4, 8);
        size_t body = at + 12;
        // Compared by subtraction, since body + size could wrap around for a huge 64-bit size. The
        // loop condition guarantees body <= end, so the difference cannot go below zero.
        if (size > end - body)
            fail("chunk runs past the file");
        if (std::memcmp(&f[at], "PROP", 4) == 0 && size >= 4) {
            // Starts after the four-byte property type that opens the PROP body, and walks the
            // sub-chunks with the same header layout as the outer loop.
            for (size_t p = body + 4; p + 12 <= body + size;) {
                uint64_t s = be(f, p + 4, 8);
                if (s > body + size - (p + 12))
                    fail("property chunk runs past PROP");
                if (std::memcmp(&f[p], "FS  ", 4) == 0 && s >= 4)
                    in.rate = static_cast<uint32_t>(be(f, p + 12, 4));
                if (std::memcmp(&f[p], "CHNL", 4) == 0 && s >= 2)
                    in.channels = static_cast<int>(be(f, p + 12, 2));
                // A file without a CMPR chunk passes; one that names another compression is
                // refused here.
                if (std::memcmp(&f[p], "CMPR", 4) == 0 && s >= 4 && std::memcmp(&f[p + 12], "DSD ", 4) != 0)
                    fail("input is not plain DSD");
                // Chunk sizes leave out the pad byte that follows an odd-sized body. Without
                // stepping over it the next header would be read one byte early.
                p += 12 + s + (s & 1);
            }
        } else if (std::memcmp(&f[at], "DSD ", 4) == 0) {
            // Copies the whole body. If a file has several such chunks, the last one wins.
            in.dsd.assign(f.begin() + body, f.begin() + body + size);
            sound = true;
        }
        at = body + size + (size & 1);
    }
    // An empty sound chunk is accepted; main then computes zero frames and writes an output
    // without any.
    if (!sound || in.channels < 1 || in.rate == 0)
        fail("DSDIFF file without FS, CHNL or sound data");
    return in;
}

// ---- frame model ----

struct Layout {
    int channels;
    // At 2822400 Hz this is 2822400 / 8 / 75 = 4704, and the bit count is 37632.
    int bytes_per_channel;  // F
    int bits_per_channel;
};

struct Segmentation {
    // The unit of the explicit lengths, in bytes.
    int res = 1;
    bool same_all = true;
    ChannelLists lengths;  // per channel, the explicit segments (resolution units)
    // One more than the explicit lengths, because the last segment runs to the end of the frame
    // and is not listed.
    int count(int ch) const { return static_cast<int>(lengths[ch].size()) + 1; }
    // Segment of every bit position of a channel.
    IntList segment_of(int ch, int bits) const
    {
        // With res 1 and lengths 1176, 1176 on 37632 bits, positions 0 to 9407 get 0, the next
        // 9408 get 1 and all the rest get 2.
        IntList out(bits, 0);
        int pos = 0, k = 0;
        for (int len : lengths[ch]) {
            // The test on pos keeps the write inside the list even for a damaged plan, whose
            // lengths were not checked against the frame.
            for (int i = 0; i < res * len * 8 && pos < bits; ++i)
                out[pos++] = k;
            ++k;
        }
        for (; pos < bits; ++pos)
            out[pos] = k;
        return out;
    }
};

struct Mapping {
    bool same_all = true;
    ChannelLists numbers;  // per channel, per segment
    int count() const
    {
        // The highest number plus one. For a map that passed check_mapping this equals the count
        // of numbers opened, because none is skipped.
        int m = 0;
        for (const IntList& c : numbers)
            for (int v : c)
                m = std::max(m, v + 1);
        return m;
    }
};

// The structure of the frames, from the options (the same for every frame).
struct Plan {
    // Main builds one plan for ordinary frames and, when a fault is asked for, a second one for
    // the damaged frames.
    Layout layout;
    Segmentation fseg, tseg;
    // When set, tseg is a copy of fseg and the frame carries a flag instead of a second
    // segmentation. same_mapping does the same for the two maps.
    bool same_segmentation = true;
    Mapping fmap, tmap;
    bool same_mapping = true;
    IntList half;
};

Segmentation make_segmentation(const SegRequest& request, int channels, int res)
{
    Segmentation s;
    s.res = res;
    s.same_all = request.same_all;
    // Without a request each channel gets an empty list, which means a single segment over the
    // whole frame.
    for (int ch = 0; ch < channels; ++ch)
        s.lengths.push_back(request.given ? pick(request.lengths, request.same_all ? 0 : ch) : IntList{});
    // pick has by now filled missing channels with the last list, so the count of lists given is
    // compared here to refuse such a request. This check holds for damaged plans as well.
    if (request.given && !request.same_all && static_cast<int>(request.lengths.size()) != channels)
        fail("a segmentation needs one list per channel");
    return s;
}

Mapping make_mapping(const SegRequest& request, const Segmentation& seg, int channels, bool tables)
{
    Mapping m;
    // The default map numbers filters by channel, so it cannot be marked as the same for all;
    // make_plan corrects this for mono.
    m.same_all = request.given ? request.same_all : false;
    for (int ch = 0; ch < channels; ++ch) {
        IntList nums;
        if (request.given) {
            // The index is limited so that too few lists do not read past the end before the count
            // check below refuses them.
            IntList given = request.lengths[std::min<size_t>(request.same_all ? 0 : ch, request.lengths.size() - 1)];
            for (int k = 0; k < seg.count(ch); ++k)
                nums.push_back(given.empty() ? 0 : pick(given, k));
        } else {
            // One filter (or table) per channel, its segments sharing it.
            nums.assign(seg.count(ch), tables ? 0 : ch);
        }
        m.numbers.push_back(nums);
    }
    if (request.given && !request.same_all && static_cast<int>(request.lengths.size()) != channels)
        fail("a map needs one list per channel");
    return m;
}

void check_segmentation(const Segmentation& s, const Layout& l, int limit, int min_bits, const char* what, bool allow)
{
    // Set for damaged plans, whose purpose is to break these very limits.
    if (allow)
        return;
    // A segment of one resolution unit must still leave the minimum length for the last one. For
    // filters at 4704 bytes the largest resolution is 4704 - 128 = 4576.
    if (s.res < 1 || s.res > l.bytes_per_channel - min_bits / 8)
        fail(std::string("bad resolution for the ") + what);
    for (int ch = 0; ch < l.channels; ++ch) {
        if (static_cast<int>(s.lengths[ch].size()) > limit)
            fail(std::string("too many ") + what + " segments");
        long used = 0;
        for (int len : s.lengths[ch]) {
            long bits = 8L * s.res * len;
            // Each explicit segment must reach the minimum and leave as much for what follows, so
            // the unlisted last segment is long enough too. With 37632 bits and a minimum of 1024,
            // a first filter segment may have 1024 to 36608 bits.
            if (bits < min_bits || bits > 8L * l.bytes_per_channel - used - min_bits)
                fail(std::string("bad ") + what + " segment length");
            used += bits;
        }
        if (s.same_all && s.lengths[ch] != s.lengths[0])
            fail("internal: segmentation not the same");
    }
}

void check_mapping(const Mapping& m, const Segmentation& seg, int channels, const char* what, bool allow)
{
    if (allow)
        return;
    // The next number not yet opened. A segment may name any number below it, or the number
    // itself, which opens it. For the lists 0,1 and 1,2 it goes from 1 to 2 and then to 3.
    int t = 1;
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < seg.count(ch); ++k) {
            int v = m.numbers[ch][k];
            // The first segment's number is not written to the frame, so it has to be the implied
            // 0.
            if (ch == 0 && k == 0) {
                if (v != 0)
                    fail(std::string("the first segment's ") + what + " must be 0");
                continue;
            }
            // With a shared map only the first channel's list is written, so the others do not
            // take part in the numbering.
            if (m.same_all && ch > 0)
                continue;
            if (v < 0 || v > t)
                fail(std::string(what) + " numbers must be opened in order");
            if (v == t)
                ++t;
        }
    // The single written list has as many numbers as the first channel has segments, and it has to
    // serve every channel.
    if (m.same_all)
        for (int ch = 1; ch < channels; ++ch)
            if (seg.count(ch) != seg.count(0))
                fail(std::string("a ") + what + " map the same for all channels needs the same segment counts");
    if (m.count() > 2 * channels)
        fail(std::string("too many ") + what + "s (at most twice the channel count)");
}

// ---- arithmetic coder: mirrors the decoder's interval split ----

struct ArithCoder {
    // One bit per element, not packed, so that carry can walk back through them.
    std::vector<uint8_t> bits;  // the code after its leading 0 bit
    // Between calls low stays below 4096 and width between 2048 and 4095. The calls must follow
    // the order in which the decoder reads: first the discarded bit, then all residuals, then
    // finish exactly once.
    uint32_t low = 0, width = 4095;  // 12-bit window of the code's low end, interval width

    void carry()
    {
        // Adds one to the bits already sent, as in binary addition: trailing ones turn to zeros
        // and the zero before them to a one, so 0111 becomes 1000. Running out of bits would mean
        // a carry into the leading 0, which has no room for it.
        size_t i = bits.size();
        while (i > 0 && bits[i - 1] == 1)
            bits[--i] = 0;
        if (i == 0)
            fail("internal: arithmetic carry past the code start");
        bits[i - 1] = 1;
    }
    // Residual 1 takes the lower part h of the interval, residual 0 the upper part a.
    void code(int residual, int p)
    {
        // p is the chance of residual 0 in 256ths, from 1 to 128. The width is reduced to 4 bits,
        // 8 to 15, with bit 7 merged by OR, not added; an adder would give another split. For
        // width 4095 and p 128, a is 15 x 128 = 1920 and h is 2175. As p is at least 1 and at most
        // 128, both parts are nonempty.
        uint32_t a = ((width >> 8) | ((width >> 7) & 1)) * static_cast<uint32_t>(p);
        uint32_t h = width - a;
        if (residual) {
            width = h;
        } else {
            low += h;
            width = a;
        }
        // Must come before the doubling loop, which sends the top bit of a 12-bit low and would
        // lose the overflow.
        if (low >= 4096) {
            carry();
            low -= 4096;
        }
        // Doubles the interval until it is at least 2048 again, sending one bit of low each time.
        // In the example above residual 0 leaves width 1920, so one bit goes out and the width
        // becomes 3840.
        while (width < 2048) {
            width <<= 1;
            bits.push_back(static_cast<uint8_t>((low >> 11) & 1));
            low = (low << 1) & 0xFFF;
        }
    }
    // Ends the code with a value of the final interval; returns the whole arithmetic
    // data as bits (the leading 0 first), trailing zeros dropped unless keep_all.
    std::vector<uint8_t> finish(bool zeros, bool keep_all)
    {
        uint32_t v = low;
        // Rounds low up to multiples of 2^k, the largest first, and takes the first that still
        // lies in the interval. For low 291 and width 2048, 4096 is past the last value 2338 but
        // 2048 is inside. With k = 0 the candidate is low itself, so a value is found in any case.
        if (zeros)
            for (int k = 12; k >= 0; --k) {
                uint32_t c = ((low + (1u << k) - 1) >> k) << k;
                if (c <= low + width - 1) {
                    v = c;
                    break;
                }
            }
        // The chosen value may lie past the 12-bit window when the interval does, and the excess
        // then moves into the bits already sent.
        if (v >= 4096) {
            carry();
            v -= 4096;
        }
        for (int i = 11; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((v >> i) & 1));
        std::vector<uint8_t> out;
        out.push_back(0);
        out.insert(out.end(), bits.begin(), bits.end());
        // If every bit is zero, the leading one included, the result is empty. With keep_all the
        // length is exactly 13 plus the number of doublings, which a fixed tail needs.
        if (!keep_all)
            while (!out.empty() && out.back() == 0)
                out.pop_back();
        return out;
    }
};

// Probability of the discarded first bit: the 7-bit reversal of coefficient 0's low bits, plus 1.
int first_probability(int coef)
{
    // Coefficient 1 has its low bit moved to place 6, which gives 64 + 1 = 65; -1 has all seven
    // bits set and gives 128. The result lies between 1 and 128, the range that ArithCoder::code
    // requires.
    int v = coef & 127, r = 0;
    for (int i = 0; i < 7; ++i)
        r |= ((v >> i) & 1) << (6 - i);
    return r + 1;
}

// ---- predictor ----

// Least-squares (autocorrelation) predictor of s[n] from s[n-1..n-order], as
// 9-bit coefficients. The bits before the frame are the decoder's start history.
IntList fit_filter(const std::vector<std::vector<int8_t>>& s, const std::vector<IntList>& fmap_pos, int filter,
                   int order)
{
    // r[k] sums s[n] x s[n-k] over the positions that use this filter. The earlier sample may
    // belong to another segment, just as it does when the prediction is made.
    std::vector<double> r(order + 1, 0.0);
    auto at = [&](int ch, int n) -> int {
        if (n >= 0)
            return s[ch][n];
        return ((-n) % 2 == 0) ? 1 : -1;  // status 0xAA: one back is 0, two back is 1, ...
    };
    for (size_t ch = 0; ch < s.size(); ++ch) {
        const IntList& f = fmap_pos[ch];
        int bits = static_cast<int>(s[ch].size());
        for (int n = 0; n < bits; ++n) {
            if (f[n] != filter)
                continue;
            int v = s[ch][n];
            for (int k = 0; k <= order; ++k)
                r[k] += v * at(static_cast<int>(ch), n - k);
        }
    }
    IntList coefs(order, 0);
    // As samples are +1 or -1, r[0] is the number of positions. Zero means that no position uses
    // the filter, and all-zero coefficients are returned instead of dividing by zero.
    if (r[0] <= 0)
        return coefs;
    // The slight increase keeps the error term above zero for input that can be predicted
    // perfectly, such as a repeating pattern.
    r[0] *= 1.0 + 1e-6;
    std::vector<double> a(order + 1, 0.0), prev;
    double err = r[0];
    // Levinson-Durbin recursion: step i extends the solution of order i - 1 by one coefficient and
    // corrects the earlier ones.
    for (int i = 1; i <= order; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc -= a[j] * r[i - j];
        double k = acc / err;
        // The update reads the old coefficients from both ends, so it needs a copy; in place it
        // would mix old and new values.
        prev = a;
        a[i] = k;
        for (int j = 1; j < i; ++j)
            a[j] = prev[j] - k * prev[i - j];
        err *= 1 - k * k;
        // Almost nothing is left to predict, and dividing by so small an error would give noise.
        // The remaining coefficients stay zero, and the filter keeps its requested order.
        if (err <= 1e-9 * r[0])
            break;
    }
    double peak = 0;
    for (int i = 1; i <= order; ++i)
        peak = std::max(peak, std::fabs(a[i]));
    // The scale is 128 unless the largest coefficient would then leave the 9-bit range: a peak of
    // 2.5 gives 255 / 2.5 = 102. One scale for all keeps the sign of the prediction, apart from
    // rounding, and the tables are counted from the scaled sums afterwards.
    double scale = peak > 0 ? std::min(128.0, 255.0 / peak) : 128.0;
    for (int i = 0; i < order; ++i)
        coefs[i] = std::clamp(static_cast<int>(std::lround(a[i + 1] * scale)), -256, 255);
    return coefs;
}

// ---- one frame ----

void write_segmentation(BitWriter& w, const Segmentation& s, const Layout& l, int min_bits, bool zero_res)
{
    w.bit(s.same_all ? 1 : 0);
    // The largest value the resolution field may have to hold. min_bits must be the minimum that
    // check_segmentation was given, or the field widths would no longer fit the frame syntax.
    int d = l.bytes_per_channel - min_bits / 8;
    bool res_written = false;
    for (int ch = 0; ch < (s.same_all ? 1 : l.channels); ++ch) {
        int remaining = d;
        for (int len : s.lengths[ch]) {
            w.bit(0);
            // The resolution is written once, before the first explicit length of any channel. If
            // no channel has an explicit segment it does not appear at all.
            if (!res_written) {
                w.put(zero_res ? 0 : static_cast<uint32_t>(s.res), log2_round_up(d));
                res_written = true;
            }
            // The field shrinks with the space left. With resolution 1 and filter lengths 1176,
            // 1176 the first field has 13 bits for up to 4576, and the second has 12 bits for up
            // to 3400.
            w.put(static_cast<uint32_t>(len), log2_round_up(remaining / s.res));
            remaining -= s.res * len;
        }
        // A 0 announces another length and this 1 ends the list.
        w.bit(1);
    }
}

void write_mapping(BitWriter& w, const Mapping& m, const Segmentation& seg, int channels, int bad_number)
{
    w.bit(m.same_all ? 1 : 0);
    // Must advance as it does in check_mapping, since it sets the width of each field: 1 bit while
    // it is 1, 2 bits while it is 2 or 3.
    int t = 1;
    bool first = true;
    for (int ch = 0; ch < (m.same_all ? 1 : channels); ++ch)
        for (int k = 0; k < seg.count(ch); ++k) {
            if (ch == 0 && k == 0)
                continue;
            int v = m.numbers[ch][k];
            // A nonnegative bad_number switches the damage on; its value is not written. For the
            // map 0,1/1,1 the first chance comes at the second channel: t is 2, the field has 2
            // bits, and 3 is written. While t is 1 the field has one bit and could not hold 2.
            if (first && bad_number >= 0 && t + 1 < (1 << log2_round_up(t))) {
                v = t + 1;  // past the next new number, in a field wide enough to hold it
                first = false;
            }
            w.put(static_cast<uint32_t>(v), log2_round_up(t));
            if (v == t)
                ++t;
        }
}

void write_set(BitWriter& w, const IntList& v, Coding c, bool table, int bad_residual)
{
    int width = table ? 7 : 9;
    // A table probability from 1 to 128 is stored less one so that it fits 7 bits; a coefficient
    // is stored as signed 9 bits.
    auto field = [&](int x) {
        if (table)
            w.put(static_cast<uint32_t>(x - 1), 7);
        else
            w.put_signed(x, 9);
    };
    if (c.method < 0) {
        w.bit(0);
        for (int x : v)
            field(x);
        return;
    }
    w.bit(1);
    w.put(static_cast<uint32_t>(c.method), 2);
    int order = kMethods[c.method].order;
    // The second condition matters for the damaged sets of three entries, where order and size are
    // equal and no Rice values follow.
    for (int i = 0; i < order && i < static_cast<int>(v.size()); ++i)
        field(v[i]);
    w.put(static_cast<uint32_t>(c.rice), 3);
    IntList r = coded_residuals(v, c.method, table);
    // The offset passes straight into the first predicted entry on decoding. With 600 even a
    // coefficient of -256 comes out as 344, and with 200 a table entry of at least 1 comes out
    // above 128.
    if (bad_residual != 0 && !r.empty())
        r[0] += bad_residual;
    for (int x : r)
        rice_put(w, x, c.rice);
    (void)width;
}

// Keeps no state between frames, so frames can be coded in any order. It holds references, so the
// options and the plan must outlive it.
struct FrameCoder {
    const Options& opt;
    const Plan& plan;

    // One header byte, made of the 0 bit for plain, another 0 and six stuffing bits, then the
    // frame's DSD bytes unchanged. The result is one byte longer than the input frame.
    Bytes plain(const uint8_t* dsd, int stuffing) const
    {
        BitWriter w;
        w.bit(0);
        w.bit(0);
        w.put(static_cast<uint32_t>(stuffing), 6);
        Bytes out = w.bytes;
        out.insert(out.end(), dsd, dsd + plan.layout.channels * plan.layout.bytes_per_channel);
        return out;
    }

    // Codes one full frame in steps that build on each other: filters from the samples,
    // predictions from the filters, tables from the residuals, the arithmetic code from both, and
    // last the header. dsd must point to a complete frame of all channels.
    Bytes dst(const uint8_t* dsd, Fault fault) const
    {
        const Layout& l = plan.layout;
        int chs = l.channels, bits = l.bits_per_channel;
        std::vector<std::vector<int8_t>> s(chs, std::vector<int8_t>(bits));
        std::vector<std::vector<uint8_t>> b(chs, std::vector<uint8_t>(bits));
        for (int ch = 0; ch < chs; ++ch)
            for (int n = 0; n < bits; ++n) {
                // The bytes of the channels alternate and the earliest sample is the top bit. In
                // stereo, sample 10 of channel 1 is in byte 1 x 2 + 1 = 3, shifted down by 5.
                b[ch][n] = (dsd[(n / 8) * chs + ch] >> (7 - n % 8)) & 1;
                s[ch][n] = b[ch][n] ? 1 : -1;
            }
        // The filter and table number of every bit position, looked up once so that the loops
        // below need not deal with segments.
        std::vector<IntList> fpos(chs), tpos(chs);
        for (int ch = 0; ch < chs; ++ch) {
            IntList fs = plan.fseg.segment_of(ch, bits), ts = plan.tseg.segment_of(ch, bits);
            fpos[ch].resize(bits);
            tpos[ch].resize(bits);
            for (int n = 0; n < bits; ++n) {
                fpos[ch][n] = plan.fmap.numbers[ch][fs[n]];
                tpos[ch][n] = plan.tmap.numbers[ch][ts[n]];
            }
        }
        int nfilters = plan.fmap.count();
        int ntables = plan.same_mapping ? nfilters : plan.tmap.count();

        std::vector<IntList> coefs(nfilters);
        for (int f = 0; f < nfilters; ++f) {
            int order = pick(opt.orders, f);
            if (fault == Fault::coef_method && f == 0)
                order = 3;
            coefs[f] = fit_filter(s, fpos, f, order);
        }
        // Has to come after the fit and before the predictions, so that the residuals, the tables
        // and the first probability all use the forced value.
        if (opt.first_coef_set)
            coefs[0][0] = opt.first_coef;

        // Predictions and residuals.
        std::vector<std::vector<int>> x(chs, std::vector<int>(bits));
        // Predicts from the true earlier samples. The coding is lossless, so a decoder has the
        // same history at every position. A sum of zero or more predicts bit 1, a negative one bit
        // 0.
        for (int ch = 0; ch < chs; ++ch)
            for (int n = 0; n < bits; ++n) {
                const IntList& c = coefs[fpos[ch][n]];
                int sum = 0;
                for (size_t i = 0; i < c.size(); ++i) {
                    int m = n - 1 - static_cast<int>(i);
                    sum += c[i] * (m >= 0 ? s[ch][m] : ((-m) % 2 == 0 ? 1 : -1));
                }
                x[ch][n] = sum;
            }
        IntList half_bits(chs);
        for (int ch = 0; ch < chs; ++ch)
            half_bits[ch] = static_cast<int>(coefs[plan.fmap.numbers[ch][0]].size());
        // Used by the counting loop and by the coding loop. Both must leave out the same
        // positions, or the tables would be counted over residuals they do not code.
        auto halved = [&](int ch, int n) { return plan.half[ch] && n < half_bits[ch]; };

        // Tables from the residual counts.
        std::vector<std::vector<double>> total(ntables, std::vector<double>(64)), wrong(ntables, std::vector<double>(64));
        IntList top(ntables, 0);
        for (int ch = 0; ch < chs; ++ch)
            for (int n = 0; n < bits; ++n) {
                if (halved(ch, n))
                    continue;
                int t = tpos[ch][n];
                // A larger sum means a surer prediction, so each step of 8 has its own entry: a
                // sum of -130 uses entry 16. Sums of 504 and more share entry 63.
                int i = std::min(std::abs(x[ch][n]) / 8, 63);
                // Residual 1 means that the predicted bit was right and 0 that it was wrong, which
                // is why the zeros are counted in wrong.
                int residual = b[ch][n] ^ (x[ch][n] < 0 ? 1 : 0);
                total[t][i] += 1;
                wrong[t][i] += residual == 0;
                top[t] = std::max(top[t], i);
            }
        std::vector<IntList> tables(ntables);
        for (int t = 0; t < ntables; ++t) {
            // By default a table reaches up to the highest entry used, with at least two entries.
            // A length of one comes about only by request.
            int len = opt.table_lengths.empty() ? std::max(2, top[t] + 1) : pick(opt.table_lengths, t);
            if (fault == Fault::table_method && t == 0)
                len = 3;
            // Counts past the end of the table go into its last entry, because the coding loop
            // uses that entry for every larger index.
            for (int i = len; i < 64; ++i) {
                total[t][len - 1] += total[t][i];
                wrong[t][len - 1] += wrong[t][i];
            }
            for (int i = 0; i < len; ++i) {
                // The share of wrong predictions in 256ths, with half a count added: 10 wrong out
                // of 99 give 256 x 10.5 / 100, rounded to 27. An entry with no samples gives 128.
                int p = static_cast<int>(std::lround(256.0 * (wrong[t][i] + 0.5) / (total[t][i] + 1.0)));
                // The lower limit keeps the coder's upper part nonempty; the upper one is the
                // largest value a 7-bit entry can carry. A single-entry table is not written to
                // the frame, so its value has to be the fixed 128.
                tables[t].push_back(len == 1 ? 128 : std::clamp(p, 1, 128));
            }
        }

        // Arithmetic code of the residuals, the discarded bit first.
        ArithCoder coder;
        coder.code(opt.throwaway, first_probability(coefs[0][0]));
        // One coder serves all channels, and sample n of every channel comes before sample n + 1.
        // Swapping the loops would give a code that a decoder reading in frame order could not
        // follow.
        for (int n = 0; n < bits; ++n)
            for (int ch = 0; ch < chs; ++ch) {
                const IntList& t = tables[tpos[ch][n]];
                int p = halved(ch, n) ? 128 : t[std::min<int>(std::abs(x[ch][n]) / 8, static_cast<int>(t.size()) - 1)];
                coder.code(b[ch][n] ^ (x[ch][n] < 0 ? 1 : 0), p);
            }
        std::vector<uint8_t> code = coder.finish(opt.zeros_final, opt.arith_tail >= 0);
        // The leading bit is normally 0. It may have been dropped along with the trailing zeros,
        // so an empty code needs the bit appended.
        if (fault == Fault::arith_code) {
            if (code.empty())
                code.push_back(1);
            else
                code[0] = 1;
        }

        // Codings: the requested ones; with a tail length, the first that lines the frame up.
        std::vector<std::vector<Coding>> fcod(nfilters), tcod(ntables);
        for (int f = 0; f < nfilters; ++f) {
            Coding want = pick(opt.coef_codes, f);
            if (fault == Fault::coef_method && f == 0)
                want = Coding{2, 0};
            if (fault == Fault::coef_range && f == 0)
                want = Coding{0, -1};
            fcod[f] = codings_for(coefs[f], want, false);
            // codings_for returns nothing for this pair, as three entries do not exceed order 3,
            // so the choice is put in by hand. table_method below does the same.
            if (fault == Fault::coef_method && f == 0)
                fcod[f] = {Coding{2, 0}};
            if (fcod[f].empty())
                fail("no coefficient coding fits filter " + std::to_string(f));
        }
        for (int t = 0; t < ntables; ++t) {
            Coding want = pick(opt.table_codes, t);
            if ((fault == Fault::table_range) && t == 0)
                want = Coding{0, -1};
            tcod[t] = codings_for(tables[t], want, true);
            if (fault == Fault::table_method && t == 0)
                tcod[t] = {Coding{2, 0}};
            if (tables[t].size() > 1 && tcod[t].empty())
                fail("no entry coding fits table " + std::to_string(t));
            // A one-entry table has no entries to code, but its list must not be empty, because
            // the tail search loops over the choices of table 0.
            if (tables[t].size() == 1)
                tcod[t] = {Coding{-1, 0}};
        }

        // Writes everything before the arithmetic data, in the order of the frame syntax. The two
        // arguments pick a coding for filter 0 and table 0 only; the other sets take their
        // smallest one. Every call starts a new writer, so the tail search can call it repeatedly.
        auto build = [&](size_t fchoice, size_t tchoice) {
            BitWriter w;
            w.bit(1);
            w.bit(plan.same_segmentation ? 1 : 0);
            Segmentation fs = plan.fseg;
            write_segmentation(w, fs, l, 1024, fault == Fault::resolution0);
            if (!plan.same_segmentation)
                write_segmentation(w, plan.tseg, l, 32, false);
            w.bit(plan.same_mapping ? 1 : 0);
            write_mapping(w, plan.fmap, plan.fseg, chs, fault == Fault::table_number ? 0 : -1);
            if (!plan.same_mapping)
                write_mapping(w, plan.tmap, plan.tseg, chs, -1);
            for (int ch = 0; ch < chs; ++ch)
                w.bit(plan.half[ch]);
            for (int f = 0; f < nfilters; ++f) {
                // Orders 1 to 128 and table lengths 1 to 64 are stored less one, in 7 and 6 bits.
                w.put(static_cast<uint32_t>(coefs[f].size() - 1), 7);
                Coding c = fcod[f][f == 0 ? std::min(fchoice, fcod[f].size() - 1) : 0];
                write_set(w, coefs[f], c, false, fault == Fault::coef_range && f == 0 ? 600 : 0);
            }
            for (int t = 0; t < ntables; ++t) {
                w.put(static_cast<uint32_t>(tables[t].size() - 1), 6);
                if (tables[t].size() == 1)
                    continue;
                Coding c = tcod[t][t == 0 ? std::min(tchoice, tcod[t].size() - 1) : 0];
                write_set(w, tables[t], c, true, fault == Fault::table_range && t == 0 ? 200 : 0);
            }
            return w;
        };
        BitWriter w;
        if (opt.arith_tail >= 0) {
            bool found = false;
            // Tries the codings of filter 0 and table 0 from the smallest upwards, because their
            // different lengths are the only freedom to move the end of the header.
            for (size_t fc = 0; fc < fcod[0].size() && !found; ++fc)
                for (size_t tc = 0; tc < tcod[0].size() && !found; ++tc) {
                    w = build(fc, tc);
                    // The frame must fill whole bytes, otherwise padding would lengthen the tail.
                    // A header of 1203 bits, a code of 20000 and a tail of 5 make 21208 bits,
                    // exactly 2651 bytes.
                    found = (w.bits + code.size() + opt.arith_tail) % 8 == 0;
                }
            if (!found)
                fail("no coding lines the arithmetic tail up");
            for (uint8_t bit : code)
                w.bit(bit);
            for (int i = 0; i < opt.arith_tail; ++i)
                w.bit(0);
        } else {
            // The smallest coding of every set; the writer fills the last byte with zeros.
            w = build(0, 0);
            for (uint8_t bit : code)
                w.bit(bit);
        }
        return w.bytes;
    }
};

// ---- output ----

void put_be(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// The size field counts the body without the pad byte, matching the way read_dsdiff steps from
// chunk to chunk.
void chunk(Bytes& f, const char* id, const Bytes& body)
{
    put_id(f, id);
    put_be(f, body.size(), 8);
    f.insert(f.end(), body.begin(), body.end());
    if (body.size() % 2)
        f.push_back(0);
}

// Builds from the inside out, because each header needs the size of its finished body. The channel
// count must be 1 to 6, which main checks, since the identifiers come from a six-entry array.
Bytes write_dff(const std::vector<Bytes>& frames, int channels, uint32_t rate)
{
    Bytes prop;
    put_id(prop, "SND ");
    Bytes fs;
    put_be(fs, rate, 4);
    chunk(prop, "FS  ", fs);
    Bytes chnl;
    put_be(chnl, static_cast<uint64_t>(channels), 2);
    const char* ids[] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
    // A single channel is labelled as the centre, not as the first entry of the list.
    for (int c = 0; c < channels; ++c)
        put_id(chnl, channels == 1 ? "C   " : ids[c]);
    chunk(prop, "CHNL", chnl);
    Bytes cmpr;
    put_id(cmpr, "DST ");
    const char name[] = "DST Encoded";
    // The length byte counts the text without the terminating zero of the C string. With 4 + 1 +
    // 11 = 16 bytes the body is even at present, and the padding below applies if the text changes
    // length.
    cmpr.push_back(sizeof name - 1);
    cmpr.insert(cmpr.end(), name, name + sizeof name - 1);
    if (cmpr.size() % 2)
        cmpr.push_back(0);
    chunk(prop, "CMPR", cmpr);

    Bytes sound;
    Bytes frte;
    // The number of frames and then the frame rate, 75 a second. It comes before the frame chunks
    // within the sound chunk.
    put_be(frte, frames.size(), 4);
    put_be(frte, 75, 2);
    chunk(sound, "FRTE", frte);
    for (const Bytes& f : frames)
        chunk(sound, "DSTF", f);

    Bytes form;
    put_id(form, "DSD ");
    Bytes fver;
    put_be(fver, 0x01050000, 4);
    chunk(form, "FVER", fver);
    chunk(form, "PROP", prop);
    chunk(form, "DST ", sound);
    Bytes out;
    put_id(out, "FRM8");
    put_be(out, form.size(), 8);
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

// The byte count is the only separator. There is no pad byte, so an odd frame is followed directly
// by the next count.
Bytes write_frames(const std::vector<Bytes>& frames)
{
    Bytes out;
    for (const Bytes& f : frames) {
        put_be(out, f.size(), 4);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Faults that need a structure of their own write it over the options'.
void apply_fault_structure(Options& o, int channels)
{
    auto seg = [](const char* s) { return parse_channels(s, "fault"); };
    // Faults not listed here damage single fields while the frame is written and keep the
    // structure of the options.
    switch (o.fault) {
    case Fault::resolution0:
    case Fault::short_segment:
        o.fseg = seg(o.fault == Fault::short_segment ? "127" : "1176");
        // Drops any map from the options, so that the default of one filter per channel fits the
        // new segments.
        o.fmap = SegRequest{};
        break;
    case Fault::five_segments:
        o.fseg = seg("512,512,512,512,512");
        break;
    case Fault::table_segments:
        o.tseg = seg("128,128,128,128,128,128,128,128,128");
        o.tmap = seg("0");
        break;
    case Fault::fifth_table:
        if (channels != 2)
            fail("fifth-table is a stereo fault");
        // Five segments in total, each opening a new filter, where stereo allows 2 x 2 = 4.
        o.fseg = seg("1176,1176/1176");
        o.fmap = seg("0,1,2/3,4");
        break;
    case Fault::table_number:
        if (channels != 2)
            fail("table-number is a stereo fault");
        o.fseg = seg("1176");
        o.fmap = seg("0,1/1,1");
        break;
    case Fault::map_same: {
        o.fseg = seg("1176/");
        // The remaining channels get empty lists and so one segment each, against two in the first
        // channel, while the map has no slash and claims to be the same for all.
        o.fseg.lengths.resize(channels);
        o.fmap = seg("0,1");
        break;
    }
    case Fault::map_count:
        // Two table segments with no map of their own, so the filter map is copied although the
        // counts may differ, as with the default single filter segment.
        o.tseg = seg("1176");
        o.tmap = SegRequest{};
        break;
    default:
        break;
    }
}

// Segmentations come first because the maps are sized by their segment counts. With lax set the
// range and order checks are skipped, and a plan for damaged frames can be made.
Plan make_plan(const Options& o, const Layout& layout, bool lax)
{
    Plan plan;
    plan.layout = layout;
    int chs = layout.channels;
    plan.fseg = make_segmentation(o.fseg, chs, o.res);
    check_segmentation(plan.fseg, plan.layout, 4, 1024, "filter", lax);
    plan.same_segmentation = !o.tseg.given;
    plan.tseg = plan.same_segmentation ? plan.fseg : make_segmentation(o.tseg, chs, o.tres > 0 ? o.tres : o.res);
    check_segmentation(plan.tseg, plan.layout, 8, 32, "table", lax);
    if (plan.same_segmentation) {
        // The decoder derives "same for all channels" of a copied segmentation.
        plan.tseg.same_all = true;
        for (int ch = 1; ch < chs; ++ch)
            plan.tseg.same_all = plan.tseg.same_all && plan.tseg.lengths[ch] == plan.tseg.lengths[0];
    }
    plan.fmap = make_mapping(o.fmap, plan.fseg, chs, false);
    // With one channel its list is by nature the same for all, so the shorter statement is used.
    if (!o.fmap.given && chs == 1)
        plan.fmap.same_all = true;
    check_mapping(plan.fmap, plan.fseg, chs, "filter", lax);
    plan.same_mapping = !o.tmap.given;
    if (plan.same_mapping) {
        // A copied map has one number per filter segment, so different table segments need a map
        // of their own.
        for (int ch = 0; ch < chs && !lax; ++ch)
            if (plan.tseg.count(ch) != plan.fseg.count(ch))
                fail("the same mapping needs the same segment counts for filters and tables");
        plan.tmap = plan.fmap;
    } else {
        plan.tmap = make_mapping(o.tmap, plan.tseg, chs, true);
        check_mapping(plan.tmap, plan.tseg, chs, "table", lax);
    }
    // A damaged frame's copied mapping may be short of table segments: the
    // coder then gives the extra ones the last filter's table.
    for (int ch = 0; ch < chs; ++ch)
        plan.tmap.numbers[ch].resize(plan.tseg.count(ch), plan.tmap.numbers[ch].back());
    // Any nonzero request becomes 1, as the value is written into the frame as a single bit.
    for (int ch = 0; ch < chs; ++ch)
        plan.half.push_back(pick(o.half, ch) != 0);

    return plan;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int i = 1;
    // Stops at the first argument that is not an option. A lone "-" counts as a file name.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i on to it, so the loop's own increment then steps
        // past the value. The value may begin with a minus sign, as in --first-coef -5.
        auto arg = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "-c")
            o.channels = std::atoi(arg().c_str());
        else if (a == "-r")
            o.rate = static_cast<uint32_t>(std::strtoul(arg().c_str(), nullptr, 10));
        else if (a == "-F")
            o.form = arg();
        else if (a == "--order")
            o.orders = parse_ints(arg(), a.c_str());
        else if (a == "--coef-code")
            o.coef_codes = parse_codings(arg());
        else if (a == "--table-len")
            o.table_lengths = parse_ints(arg(), a.c_str());
        else if (a == "--table-code")
            o.table_codes = parse_codings(arg());
        else if (a == "--fseg")
            o.fseg = parse_channels(arg(), a.c_str());
        else if (a == "--tseg")
            o.tseg = parse_channels(arg(), a.c_str());
        else if (a == "--res")
            o.res = std::atoi(arg().c_str());
        else if (a == "--tres")
            o.tres = std::atoi(arg().c_str());
        else if (a == "--fmap")
            o.fmap = parse_channels(arg(), a.c_str());
        else if (a == "--tmap")
            o.tmap = parse_channels(arg(), a.c_str());
        else if (a == "--half")
            o.half = parse_ints(arg(), a.c_str());
        else if (a == "--throwaway")
            o.throwaway = std::atoi(arg().c_str()) != 0;
        else if (a == "--final") {
            std::string v = arg();
            if (v != "low" && v != "zeros")
                fail("--final takes low or zeros");
            o.zeros_final = v == "zeros";
        } else if (a == "--first-coef") {
            o.first_coef_set = true;
            o.first_coef = std::atoi(arg().c_str());
            if (o.first_coef < -256 || o.first_coef > 255)
                fail("--first-coef takes -256..255");
        } else if (a == "--plain")
            o.all_plain = true;
        else if (a == "--plain-frames")
            o.plain_frames = parse_set(arg());
        else if (a == "--arith-tail")
            o.arith_tail = std::atoi(arg().c_str());
        else if (a == "--fault") {
            std::string v = arg();
            o.fault = Fault::stuffing;
            bool found = false;
            for (const FaultName& f : kFaults)
                if (v == f.name) {
                    o.fault = f.fault;
                    found = true;
                }
            if (!found)
                fail("unknown fault " + v);
        } else if (a == "--fault-frames") {
            o.fault_all = false;
            o.fault_frames = parse_set(arg());
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "dst-encode: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Exactly the two file names must be left after the options.
    if (argc - i != 2 || (o.form != "dff" && o.form != "frames")) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::string bytes;
    if (!read_whole_file("dst-encode", argv[i], &bytes))
        return 1;
    Bytes file(bytes.begin(), bytes.end());
    Input input;
    // A channel count selects raw input, with the rate from the options. Without one, both come
    // from the DSDIFF header and -r has no effect.
    if (o.channels > 0) {
        input.channels = o.channels;
        input.rate = o.rate;
        input.dsd = std::move(file);
    } else {
        input = read_dsdiff(file);
    }
    if (input.channels < 1 || input.channels > 6)
        fail("1 to 6 channels");
    // 600 is 8 x 75, so a frame has a whole number of bytes per channel. The lower limit keeps at
    // least 4704 bytes there, enough for the segment lengths built into the faults.
    if (input.rate % 600 != 0 || input.rate < 2822400)
        fail("the DSD rate must be a multiple of 44100 x 64");

    int chs = input.channels;
    // An empty list would make pick return order 0, and the coder needs a coefficient 0 in filter
    // 0. An empty list of table lengths is fine, as it means lengths from the counts.
    if (o.orders.empty())
        fail("--order needs a value");
    for (int v : o.orders)
        if (v < 1 || v > 128)
            fail("orders are 1 to 128");
    for (int v : o.table_lengths)
        if (v < 1 || v > 64)
            fail("table lengths are 1 to 64");
    Layout layout{chs, static_cast<int>(input.rate / 8 / 75), static_cast<int>(input.rate / 75)};
    // Checked strictly even if every frame is to be damaged, so bad options are refused in either
    // case.
    const Plan plan = make_plan(o, layout, false);
    // A damaged frame has a structure of its own; the other frames keep the options'.
    Options damaged = o;
    apply_fault_structure(damaged, chs);
    const Plan fault_plan = o.fault != Fault::none ? make_plan(damaged, layout, true) : plan;

    size_t frame_bytes = static_cast<size_t>(chs) * plan.layout.bytes_per_channel;
    // Rounds up. Raw stereo input of 10000 bytes with 9408 a frame gives two frames, and the
    // resize below adds 8816 bytes of filler.
    size_t count = (input.dsd.size() + frame_bytes - 1) / frame_bytes;
    input.dsd.resize(count * frame_bytes, 0x69);
    FrameCoder coder{o, plan};
    FrameCoder fault_coder{damaged, fault_plan};
    std::vector<Bytes> frames;
    for (size_t f = 0; f < count; ++f) {
        const uint8_t* dsd = input.dsd.data() + f * frame_bytes;
        bool faulty = o.fault != Fault::none && (o.fault_all || o.fault_frames.count(static_cast<int>(f)) != 0);
        Fault fault = faulty ? o.fault : Fault::none;
        Bytes frame;
        // Comes before the test for plain frames, because this fault is itself a plain frame. The
        // other faults have no effect on a frame that the options make plain.
        if (fault == Fault::stuffing) {
            frame = coder.plain(dsd, 1);
        } else if (o.all_plain || o.plain_frames.count(static_cast<int>(f)) != 0) {
            frame = coder.plain(dsd, 0);
        } else {
            frame = (fault != Fault::none ? fault_coder : coder).dst(dsd, fault);
            // A frame of the same size as the plain form, one header byte plus the samples, stays
            // DST; only a larger one is replaced. Damaged frames are exempt, or the damage could
            // vanish.
            if (fault == Fault::none && frame.size() > frame_bytes + 1)
                frame = coder.plain(dsd, 0);
        }
        frames.push_back(std::move(frame));
    }
    Bytes out = o.form == "dff" ? write_dff(frames, chs, input.rate) : write_frames(frames);
    // Written beside the target and renamed: a failed write leaves no half file.
    std::string target = argv[i + 1], part = target + ".part";
    FILE* of = std::fopen(part.c_str(), "wb");
    bool written = of != nullptr && std::fwrite(out.data(), 1, out.size(), of) == out.size();
    // Buffered data may fail to reach the disk only at closing, so the result of fclose counts as
    // part of the write.
    if (of != nullptr && std::fclose(of) != 0)
        written = false;
    if (!written || std::rename(part.c_str(), target.c_str()) != 0) {
        // Has to come before fail, which does not return.
        std::remove(part.c_str());
        fail("cannot write " + target);
    }
    return 0;
}
