// Test-media tool: writes the TOC sectors of an SACD disc image: the Master
// TOC at sector 510, a Master text sector at 511, and the stereo and/or
// multichannel area TOCs (two copies each) with their sub-tables. The track
// areas are zero sectors.
//
// Usage: the help text (kHelp) below.
#include "tools/whole_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed whole by -h. A wrong command line gets the shorter usage text in main instead, so an
// option named in both texts has to be changed in both.
constexpr const char kHelp[] = R"(Usage: sacd-image [-a stereo|multi|hybrid] [-t TRACKS] [-F FREQ_CODE]
                  [-M MAJOR.MINOR] [-A MAJOR.MINOR] [-o ORDER] [-D] [-r] OUT
  -a  the areas (default stereo)
  -F  the areas' sample_frequency code (default 4, 64 x 44100 Hz)
  -M  the Master TOC's version, -A the area TOCs' (default 1.20)
  -o  sub-tables after the area TOC's first sector, comma-separated, from
      TTxt IGL ACC TRL1 TRL2 ZERO (a zero sector); default TTxt,TRL1,TRL2
  -D  DST-coded frames (frame_format 0); default plain DSD (2)
  -r  raw 2064-byte sectors (12 bytes in front of each sector's 2048 user bytes)
Track area of the stereo area:
  -d FILE  interleaved stereo DSD bytes (MSB first) as plain frames of 9408
           bytes (a last partial frame is left out)
  -f FILE  DST frames (-D implied): each a 4-byte big-endian length, then the frame
  -p N     longest packet in bytes (1..2047, default 2047)
  -S       a supplementary-data packet (data type 3) in front of each sector's audio
  -T M:S:F the area's total play time (default: the frames' time)
  -L LIST  the track list given, no audio: SECTOR@M:S:F,..., with -e END the
           track_end field and -T
  -X WHAT  damage, repeatable: short-last, packet-past, big-frame, end-past,
           end-before, trl1-outside, trl2-unsorted, toc-size0
The image is written sparse: zero sectors are not written.

Texts, genre and track times (HEX: the text's bytes in its character set,
two hex digits a byte; J: a track number from 1; times M:S:F):
  --genre CODE              album genre code of the Master TOC (default 14)
  --disc-charset CODE       character set code of the first Master TOC locale
  --disc-title HEX, --disc-artist HEX   disc texts of the Master text sector
  --disc-title-at BYTE, --disc-artist-at BYTE   where those strings stand
                            (cut at the sector's end, no NUL then)
  --disc-title-position N, --disc-artist-position N   the positions stored
  --track-charset CODE      character set code of the areas' first language
  --track-text J:TYPE:HEX[:TYPE:HEX...]   the items of track J's text block
  --track-text-at J:BYTE, --track-text-position J:N, --item-count J:N
  --trl2 M:S:F,...          track list 2 start times (from track 1)
  --total M:S:F             the areas' total play time
  --area-toc-size N         the area TOC sizes the Master TOC gives (sectors)
  -h, --help  show this help
)";

// Every offset in the tables below is a byte offset within one block of this size. The 16 bytes
// that -r adds around a sector exist in the output file and not in a Sector.
constexpr size_t kSector = 2048;
using Sector = std::vector<uint8_t>;

// Stores the low 16 bits of v, high byte first: 540 (0x21C) becomes 02 1C. Higher bits are dropped
// without notice, and at + 1 must lie inside the sector, since nothing is checked here.
void be16(Sector& s, size_t at, uint32_t v)
{
    s[at] = static_cast<uint8_t>(v >> 8);
    s[at + 1] = static_cast<uint8_t>(v);
}
void be32(Sector& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Copies the characters without their NUL. The string ends properly because sectors start out
// zeroed, so a text written over a longer one would keep the old tail.
void text(Sector& s, size_t at, const char* t) { std::memcpy(&s[at], t, std::strlen(t)); }

// Settings that shape the areas, filled in by main and then read by the builders. The defaults
// alone give a stereo image with three tracks and no audio.
struct Options {
    std::string areas = "stereo";
    int tracks = 3;
    int freq = 4;
    int master_major = 1, master_minor = 20, area_major = 1, area_minor = 20;
    std::vector<std::string> order = {"TTxt", "TRL1", "TRL2"};
    bool dst = false, raw = false;
    // Track areas.
    std::string dsd_file, frame_file, track_list;
    // The -e value, used with a track list: it is stored as the area's track_end field, closes the
    // last track's length and, in main, makes the file long enough to hold that sector.
    uint32_t explicit_end = 0;
    std::string explicit_total;
    size_t max_packet = 2047;
    bool supplementary = false;
    std::vector<std::string> damage;
};

constexpr uint32_t kTrackSectors = 10;

// area_toc calls this once to size the TOC and again to step through it, so both passes agree on
// where each sub-table begins. IGL and ACC span several sectors; TTxt, TRL1, TRL2, ZERO and
// unknown names take one.
size_t sub_table_sectors(const std::string& name)
{
    return name == "IGL" ? 2 : name == "ACC" ? 32 : 1;
}

// One area TOC, `sectors` long, for an area whose track area starts at `track_start`.
std::vector<Sector> area_toc(const Options& o, bool stereo, uint32_t track_start)
{
    // Starts at 1 for the header sector. The default order gives 1 + 1 + 1 + 1 = 4 sectors, and
    // main stores this length in the Master TOC too.
    size_t count = 1;
    for (const std::string& t : o.order)
        count += sub_table_sectors(t);
    std::vector<Sector> toc(count, Sector(kSector, 0));
    Sector& h = toc[0];
    text(h, 0, stereo ? "TWOCHTOC" : "MULCHTOC");
    h[8] = static_cast<uint8_t>(o.area_major);
    h[9] = static_cast<uint8_t>(o.area_minor);
    be16(h, 10, static_cast<uint32_t>(count));
    be32(h, 16, stereo ? 705600 : 2116800);
    h[20] = static_cast<uint8_t>(o.freq);
    h[21] = o.dst ? 0 : 2;
    h[32] = stereo ? 2 : 6;
    h[33] = stereo ? 0 : 4 << 3;
    h[34] = stereo ? 2 : 6;
    h[64] = 0;                                   // total play time 00:03:30
    // The seconds byte is the track count, so the time is 0:03:30 for the default three tracks and
    // 0:05:30 for five. That keeps it after the last TRL2 start, which is 0:02:74 for three
    // tracks. Audio, -T with audio or a track list, and --total overwrite it later.
    h[65] = static_cast<uint8_t>(o.tracks);
    h[66] = 30;
    h[68] = 1;
    h[69] = static_cast<uint8_t>(o.tracks);
    be32(h, 72, track_start);
    be32(h, 76, track_start + kTrackSectors * static_cast<uint32_t>(o.tracks) - 1);
    h[80] = 1;
    text(h, 88, "en");
    h[90] = 1;                                   // ISO 646
    be16(h, 128, 1);
    be16(h, 130, 0);
    be16(h, 132, 0);
    be16(h, 144, 0);
    size_t at = 1;
    for (const std::string& t : o.order) {
        Sector& s = toc[at];
        if (t == "TTxt") {
            text(s, 0, "SACDTTxt");
            // The text blocks follow the 8-byte signature and a table with one 2-byte position per
            // track. With three tracks the first block is at 8 + 6 = 14.
            size_t pos = 8 + 2 * static_cast<size_t>(o.tracks);
            for (int j = 0; j < o.tracks; ++j) {
                be16(s, 8 + 2 * static_cast<size_t>(j), static_cast<uint32_t>(pos));
                s[pos] = 1;                       // one item
                s[pos + 4] = 1;                   // title
                std::string title = (stereo ? "Stereo " : "Multi ") + std::to_string(j + 1);
                text(s, pos + 6, title.c_str());
                // A block is 4 bytes with the item count first, then type, a zero byte, the text,
                // a NUL and a padding byte. "Stereo 1" at 14 therefore puts the next block at 14 +
                // 6 + 8 + 2 = 30. write_track_texts must keep the same form.
                pos += 6 + title.size() + 2;
            }
        } else if (t == "IGL") {
            text(s, 0, "SACD_IGL");
        } else if (t == "ACC") {
            text(s, 0, "SACD_ACC");
        } else if (t == "TRL1") {
            text(s, 0, "SACDTRL1");
            for (int i = 0; i < o.tracks; ++i) {
                be32(s, 8 + 4 * static_cast<size_t>(i), track_start + kTrackSectors * static_cast<uint32_t>(i));
                // Starts fill the first half of the table and lengths the second. 255 starts of 4
                // bytes from offset 8 end exactly at 1028, and 255 lengths from there end at 2048,
                // which is why a track count may not exceed 255.
                be32(s, 1028 + 4 * static_cast<size_t>(i), kTrackSectors);
            }
        } else if (t == "TRL2") {
            text(s, 0, "SACDTRL2");
            for (int i = 0; i < o.tracks; ++i) {
                s[8 + 4 * static_cast<size_t>(i)] = 0;
                s[9 + 4 * static_cast<size_t>(i)] = static_cast<uint8_t>(i);
                s[10 + 4 * static_cast<size_t>(i)] = 74;
            }
        }
        // ZERO has no branch above, so its sector stays zero and is just stepped over. An unknown
        // name in the -o list ends the same way, without an error.
        at += sub_table_sectors(t);
    }
    return toc;
}


// ---- Track areas ----------------------------------------------------------------
// Frames of 1/75 s laid into audio sectors: a header byte (packet count, frame
// info count, DST flag), 2 bytes of packet info per packet (frame start, data
// type, 11-bit length), 3 or 4 bytes of frame info per frame starting in the
// sector (its time code), then the packets. A frame runs across sectors and
// several frames can share one.

struct TrackLayout {
    std::vector<Sector> sectors;          // from the track area's first sector
    // One entry per frame, in frame order. Neighbouring entries are equal when frames start in the
    // same sector. apply_track_layout uses it to turn a track's first frame into a sector address.
    std::vector<uint32_t> frame_sector;   // sector index where each frame starts
    size_t frames = 0;
};

// An exact match against the -X values. A new kind also has to enter the list of known names in
// main, or the command line is refused before this is asked.
bool damaged(const Options& o, const char* what)
{
    for (const std::string& d : o.damage)
        if (d == what)
            return true;
    return false;
}

// The frames of the -d or -f file's bytes; false for a frame past the end.
bool frames_of(const Options& o, const std::string& data, std::vector<std::string>* frames)
{
    if (!o.dsd_file.empty()) {
        // -d takes precedence when both files are given, as in main's choice of the source. 20000
        // bytes give two frames, and the last 1184 bytes are left out.
        for (size_t at = 0; at + 9408 <= data.size(); at += 9408)
            frames->push_back(data.substr(at, 9408));
        return true;
    }
    for (size_t at = 0; at + 4 <= data.size();) {
        // Each byte goes through uint8_t first because char may be signed: a length byte of 0x80
        // or more would otherwise spread its sign over the higher bits.
        size_t n = size_t{static_cast<uint8_t>(data[at])} << 24 | size_t{static_cast<uint8_t>(data[at + 1])} << 16 |
                   size_t{static_cast<uint8_t>(data[at + 2])} << 8 | static_cast<uint8_t>(data[at + 3]);
        // A frame that claims more bytes than remain fails the whole file, and main then writes no
        // image. One to three stray bytes after the last frame are ignored, as the loop needs four
        // for a length.
        if (at + 4 + n > data.size())
            return false;
        frames->push_back(data.substr(at + 4, n));
        at += 4 + n;
    }
    return true;
}

// Splits a frame number at 75 frames a second into minutes, seconds and frames: 4575 becomes
// 1:01:00. Exactly three bytes are written at out, so a fourth byte in the caller's entry keeps
// its value.
void time_code(size_t frame, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(frame / (75 * 60));
    out[1] = static_cast<uint8_t>(frame / 75 % 60);
    out[2] = static_cast<uint8_t>(frame % 75);
}

// Packs the frames into sectors greedily, one sector per turn of the outer loop. The list is taken
// by value because big-frame alters it. After that it must stay untouched, since packets point
// straight into the frames' bytes until they are copied. Each packet must carry at least one byte
// for the loop to advance, so o.max_packet must not be 0; main checks this.
TrackLayout lay_frames(const Options& o, std::vector<std::string> frames)
{
    TrackLayout t;
    t.frames = frames.size();
    // The middle frame one byte over its area's limit.
    if (damaged(o, "big-frame") && !frames.empty())
        frames[frames.size() / 2].resize((o.dst ? 9409 : 9408) + 1, '\x55');
    // time_code fills three of these bytes; for DST frames the fourth stays zero from the cleared
    // sector.
    const size_t info_bytes = o.dst ? 4 : 3;
    // Both values live across sectors: used == 0 means the next packet begins a frame, anything
    // else means it continues frame f.
    size_t f = 0, used = 0;  // frame being laid and its bytes laid
    bool past_done = false;
    while (f < frames.size()) {
        Sector s(kSector, 0);
        struct Packet {
            bool start;
            int type;
            size_t length;
            const char* data;
        };
        std::vector<Packet> packets;
        std::vector<size_t> starts;
        // The sector's first byte is the header, which leaves 2047 bytes for packet info, frame
        // info and data together.
        size_t room = kSector - 1;
        // The supplementary packet comes first and takes one of the seven packet places. It costs
        // 2 info bytes and 20 data bytes, so 2025 remain for audio. The array is static because
        // its pointer is used after this block ends.
        if (o.supplementary) {
            static const char supp[20] = "supplementary data";
            packets.push_back({false, 3, sizeof supp, supp});
            room -= 2 + sizeof supp;
        }
        // Seven is the largest count that fits the header's 3-bit packet field.
        while (packets.size() < 7 && f < frames.size()) {
            bool start = used == 0;
            size_t overhead = 2 + (start ? info_bytes : 0);
            if (start && starts.size() == 7)
                break;
            // Stops unless at least one audio byte fits after the packet's own info bytes.
            if (room <= overhead)
                break;
            size_t n = frames[f].size() - used;
            // A plain 9408-byte frame puts min(9408, 2047 - 5, 2047) = 2042 bytes in its first
            // sector, then 2045 in each of the next three and the last 1231 in a fifth. There 814
            // bytes remain, so the next frame starts in that sector with 809.
            n = std::min({n, room - overhead, o.max_packet});
            if (start)
                starts.push_back(f);
            packets.push_back({start, 2, n, frames[f].data() + used});
            room -= overhead + n;
            used += n;
            if (used == frames[f].size()) {
                ++f;
                used = 0;
            }
        }
        // Packet count in bits 7-5, frame starts in bits 4-2, DST flag in bit 0. The fifth sector
        // of the example, with two packets and one start, gets 0x44.
        s[0] = static_cast<uint8_t>(packets.size() << 5 | starts.size() << 2 | (o.dst ? 1 : 0));
        size_t at = 1;
        // Data begins after all packet and frame info, so both counts must be final here. Two
        // packets and one plain frame start give 1 + 4 + 3 = 8.
        size_t data_at = 1 + 2 * packets.size() + info_bytes * starts.size();
        // One packet claims to run past the sector's end.
        bool past = damaged(o, "packet-past") && !past_done && t.sectors.size() >= 3 && packets.size() >= 2;
        for (size_t i = 0; i < packets.size(); ++i) {
            size_t length = packets[i].length;
            // Just the stored length grows; the copy below still uses the packet's real length and
            // stays within the sector. A last packet of 809 bytes in a full sector then claims
            // 1009. The cap of 2047 keeps the value within its 11 bits, and past_done limits the
            // damage to one sector.
            if (past && i + 1 == packets.size()) {
                length = std::min<size_t>(2047, length + 200);
                past_done = true;
            }
            // Bit 7 marks a frame start, the type sits above bit 3, and the low three bits hold
            // the top of the length. A starting audio packet of 2042 (0x7FA) bytes becomes 97 FA.
            s[at] = static_cast<uint8_t>((packets[i].start ? 0x80 : 0) | packets[i].type << 3 | (length >> 8 & 7));
            s[at + 1] = static_cast<uint8_t>(length);
            at += 2;
        }
        for (size_t fi : starts) {
            time_code(fi, &s[at]);
            at += info_bytes;
            // Must run before the sector is pushed, while the size of t.sectors is still this
            // sector's index.
            t.frame_sector.push_back(static_cast<uint32_t>(t.sectors.size()));
        }
        for (const Packet& p : packets) {
            std::memcpy(&s[data_at], p.data, p.length);
            data_at += p.length;
        }
        t.sectors.push_back(s);
    }
    return t;
}

// Writes three bytes straight into a TOC field, and leaves them untouched when the text does not
// hold three numbers. Ranges are not checked, and larger numbers keep their low byte. The overload
// further down keeps the numbers as ints for later use.
bool parse_time(const std::string& t, uint8_t* out)
{
    int m, s, f;
    if (std::sscanf(t.c_str(), "%d:%d:%d", &m, &s, &f) != 3)
        return false;
    out[0] = static_cast<uint8_t>(m);
    out[1] = static_cast<uint8_t>(s);
    out[2] = static_cast<uint8_t>(f);
    return true;
}

// Area TOC fields and track lists for a track area of `sectors` audio sectors
// from `track_start`, the frames split evenly into the tracks.
void apply_track_layout(const Options& o, std::vector<Sector>& toc, uint32_t track_start, const TrackLayout& t)
{
    Sector& h = toc[0];
    uint32_t end = track_start + static_cast<uint32_t>(t.sectors.size());  // the reader stops here
    if (damaged(o, "end-past"))
        end = 0xFFFFFF00u;
    if (damaged(o, "end-before"))
        end = track_start;
    be32(h, 72, track_start);
    be32(h, 76, end);
    time_code(t.frames, &h[64]);
    // The result is ignored: an unreadable -T leaves the time counted from the frames.
    if (!o.explicit_total.empty())
        parse_time(o.explicit_total, &h[64]);
    const size_t tracks = static_cast<size_t>(o.tracks);
    std::vector<size_t> first(tracks);
    // Multiplying before dividing spreads the remainder: 10 frames in 3 tracks start at 0, 3 and
    // 6. With fewer frames than tracks some share a start, as 2 frames in 3 tracks give 0, 0 and
    // 1.
    for (size_t i = 0; i < tracks; ++i)
        first[i] = t.frames * i / tracks;
    // Sub-tables are found by signature, because -o decides their order and may leave them out or
    // repeat them.
    for (Sector& s : toc) {
        if (std::memcmp(s.data(), "SACDTRL1", 8) == 0) {
            for (size_t i = 0; i < tracks; ++i) {
                uint32_t at = first[i] < t.frame_sector.size() ? t.frame_sector[first[i]] : 0;
                uint32_t next = i + 1 < tracks && first[i + 1] < t.frame_sector.size() ? t.frame_sector[first[i + 1]]
                                                                                      : static_cast<uint32_t>(t.sectors.size());
                be32(s, 8 + 4 * i, track_start + at);
                // A track's length runs up to the sector where the next one starts. A sector
                // holding the end of one track and the start of the next is thus counted with the
                // later track, and two tracks starting in one sector give a length of 0.
                be32(s, 1028 + 4 * i, next - at);
            }
            // Points track 2 at a sector before the area TOC at 540 and the track area at 1000.
            // With a single track this damage has no effect.
            if (damaged(o, "trl1-outside") && tracks >= 2)
                be32(s, 8 + 4, 520);
        } else if (std::memcmp(s.data(), "SACDTRL2", 8) == 0) {
            for (size_t i = 0; i < tracks; ++i) {
                time_code(first[i], &s[8 + 4 * i]);
                s[11 + 4 * i] = 0;
            }
            // Exchanges the start times of tracks 2 and 3, so the list no longer rises; fewer than
            // three tracks leave it as it is.
            if (damaged(o, "trl2-unsorted") && tracks >= 3)
                for (int b = 0; b < 3; ++b)
                    std::swap(s[8 + 4 + b], s[8 + 8 + b]);
        }
    }
}

// The track list as given (SECTOR@M:S:F,...), with no audio.
bool apply_track_list(const Options& o, std::vector<Sector>& toc, uint32_t track_start)
{
    std::vector<std::pair<uint32_t, std::string>> entries;
    std::stringstream ss(o.track_list);
    std::string e;
    while (std::getline(ss, e, ',')) {
        size_t at = e.find('@');
        if (at == std::string::npos)
            return false;
        entries.emplace_back(static_cast<uint32_t>(std::strtoul(e.substr(0, at).c_str(), nullptr, 10)), e.substr(at + 1));
    }
    // A 255-entry limit, from the one-byte track count and the room in TRL1. The list's own length
    // replaces the -t count in the header below.
    if (entries.empty() || entries.size() > 255)
        return false;
    Sector& h = toc[0];
    h[69] = static_cast<uint8_t>(entries.size());
    be32(h, 72, track_start);
    be32(h, 76, o.explicit_end);
    // -T is required with a track list: an empty total fails to parse, and main ends with status
    // 2.
    if (!parse_time(o.explicit_total, &h[64]))
        return false;
    for (Sector& s : toc) {
        bool trl1 = std::memcmp(s.data(), "SACDTRL1", 8) == 0, trl2 = std::memcmp(s.data(), "SACDTRL2", 8) == 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (trl1) {
                // The last track runs to -e. For 1000@0:0:0,1010@0:10:0 with -e 1040 the lengths
                // are 10 and 30 sectors.
                uint32_t next = i + 1 < entries.size() ? entries[i + 1].first : o.explicit_end;
                be32(s, 8 + 4 * i, entries[i].first);
                be32(s, 1028 + 4 * i, next - entries[i].first);
            } else if (trl2 && !parse_time(entries[i].second, &s[8 + 4 * i])) {
                return false;
            }
        }
    }
    return true;
}

// Writes the sectors, leaving zero sectors as holes; the file ends at `total` sectors.
bool write_sparse(FILE* out, const std::map<uint32_t, Sector>& sectors, uint32_t total, long cut)
{
    for (const auto& [n, s] : sectors) {
        if (std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }))
            continue;
        if (fseeko(out, static_cast<off_t>(n) * static_cast<off_t>(kSector), SEEK_SET) != 0 ||
            std::fwrite(s.data(), 1, s.size(), out) != s.size())
            return false;
    }
    // The buffered sectors must reach the file before its size is set; flushed afterwards, they
    // could lengthen it again.
    if (std::fflush(out) != 0)
        return false;
    // Setting the size also adds trailing zero sectors that were skipped above, or removes the
    // last `cut` bytes for short-last.
    off_t size = static_cast<off_t>(total) * static_cast<off_t>(kSector) - cut;
    return ftruncate(fileno(out), size) == 0;
}

// Both parts are decimal integers, so 1.20 is major 1 and minor 20, and 1.2 is a different
// version.
bool parse_version(const char* v, int* major, int* minor) { return std::sscanf(v, "%d.%d", major, minor) == 2; }

// --- texts, genre, track times -------------------------------------------

struct TextItem {
    int type;
    std::string bytes;
};

// Overrides laid over the finished TOCs. -1 or an empty list means not given, which leaves the
// field alone. The per-track vectors are indexed from 0 and have 255 places, the range
// parse_track_value lets through.
struct TextOptions {
    int genre = -1, disc_charset = -1, track_charset = -1, area_toc_size = -1;
    bool disc_title_set = false, disc_artist_set = false;
    std::string disc_title, disc_artist;
    int disc_title_at = -1, disc_artist_at = -1, disc_title_position = -1, disc_artist_position = -1;
    bool track_texts = false;
    std::vector<std::vector<TextItem>> items = std::vector<std::vector<TextItem>>(255);
    // Kept apart from items because an empty list is a valid request: "--track-text 2:" gives
    // track 2 a block without items, whereas an unset track gets its default title.
    std::vector<bool> items_set = std::vector<bool>(255, false);
    std::vector<int> text_at = std::vector<int>(255, -1), text_position = std::vector<int>(255, -1),
                     item_count = std::vector<int>(255, -1);
    std::vector<std::vector<int>> trl2;
    std::vector<int> total;
};

bool parse_hex(const std::string& hex, std::string* out)
{
    if (hex.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t k = 0; k < hex.size(); k += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(k, 2);
        long b = std::strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is not a hex digit, so a pair such as 4G is
        // refused. An empty string passes and gives an empty text.
        if (end == nullptr || *end != '\0')
            return false;
        out->push_back(static_cast<char>(b));
    }
    return true;
}

std::vector<std::string> split(const std::string& v, char by)
{
    std::vector<std::string> parts;
    std::stringstream ss(v);
    std::string p;
    while (std::getline(ss, p, by))
        parts.push_back(p);
    // getline gives no piece after a final separator, so it is added here. "1:" must become two
    // parts, a type and an empty text, or text_option would refuse it as an odd count.
    if (!v.empty() && v.back() == by)
        parts.emplace_back();
    return parts;
}

bool parse_time(const std::string& v, std::vector<int>* out)
{
    int m, sec, f;
    if (std::sscanf(v.c_str(), "%d:%d:%d", &m, &sec, &f) != 3)
        return false;
    *out = {m, sec, f};
    return true;
}

// J:VALUE with J a track number from 1; the track's index and the value.
bool parse_track_value(const std::string& v, int* track, std::string* rest)
{
    size_t colon = v.find(':');
    if (colon == std::string::npos)
        return false;
    *track = std::atoi(v.substr(0, colon).c_str()) - 1;
    *rest = v.substr(colon + 1);
    // Only the first colon splits, so the rest may hold more. A J that is not a number reads as 0,
    // becomes -1 and is refused here. J is not compared with the -t count, and values for tracks
    // beyond it have no effect.
    return *track >= 0 && *track < 255;
}

// 1 when `a` is one of the text options (its value consumed), 0 when not, -1 on a bad value.
int text_option(const std::string& a, const std::string& v, TextOptions* t)
{
    int track = 0;
    std::string rest;
    if (a == "--genre")
        t->genre = std::atoi(v.c_str());
    else if (a == "--disc-charset")
        t->disc_charset = std::atoi(v.c_str());
    else if (a == "--track-charset")
        t->track_charset = std::atoi(v.c_str());
    else if (a == "--area-toc-size")
        t->area_toc_size = std::atoi(v.c_str());
    else if (a == "--disc-title")
        return parse_hex(v, &t->disc_title) && (t->disc_title_set = true) ? 1 : -1;
    else if (a == "--disc-artist")
        return parse_hex(v, &t->disc_artist) && (t->disc_artist_set = true) ? 1 : -1;
    else if (a == "--disc-title-at")
        t->disc_title_at = std::atoi(v.c_str());
    else if (a == "--disc-artist-at")
        t->disc_artist_at = std::atoi(v.c_str());
    else if (a == "--disc-title-position")
        t->disc_title_position = std::atoi(v.c_str());
    else if (a == "--disc-artist-position")
        t->disc_artist_position = std::atoi(v.c_str());
    else if (a == "--track-text") {
        if (!parse_track_value(v, &track, &rest))
            return -1;
        std::vector<std::string> parts = split(rest, ':');
        // Types and texts come in pairs. Giving the option again for the same track replaces its
        // items, as the clear below shows.
        if (parts.size() % 2 != 0)
            return -1;
        t->items[track].clear();
        for (size_t k = 0; k < parts.size(); k += 2) {
            TextItem item{std::atoi(parts[k].c_str()), {}};
            if (!parse_hex(parts[k + 1], &item.bytes))
                return -1;
            t->items[track].push_back(item);
        }
        t->items_set[track] = true;
        t->track_texts = true;
    } else if (a == "--track-text-at" || a == "--track-text-position" || a == "--item-count") {
        if (!parse_track_value(v, &track, &rest))
            return -1;
        std::vector<int>& field = a == "--track-text-at" ? t->text_at : a == "--item-count" ? t->item_count : t->text_position;
        field[track] = std::atoi(rest.c_str());
        t->track_texts = true;
    } else if (a == "--trl2") {
        t->trl2.clear();
        for (const std::string& p : split(v, ',')) {
            std::vector<int> time;
            if (!parse_time(p, &time))
                return -1;
            t->trl2.push_back(time);
        }
    } else if (a == "--total") {
        if (!parse_time(v, &t->total))
            return -1;
    } else
        return 0;
    return 1;
}

// Bytes past the sector's end are dropped: a string placed near the end runs
// to the end without its NUL.
void put_bytes(Sector& s, int at, const std::string& bytes, bool nul)
{
    // The NUL is appended as a counted string, since a "\0" literal would add nothing. A negative
    // position drops all the bytes.
    std::string b = nul ? bytes + std::string(1, '\0') : bytes;
    for (size_t k = 0; k < b.size(); ++k)
        if (at >= 0 && static_cast<size_t>(at) + k < kSector)
            s[static_cast<size_t>(at) + k] = static_cast<uint8_t>(b[k]);
}

void apply_master_texts(Sector& master, Sector& mtext, const TextOptions& t)
{
    if (t.genre >= 0)
        master[43] = static_cast<uint8_t>(t.genre);
    if (t.disc_charset >= 0)
        master[138] = static_cast<uint8_t>(t.disc_charset);
    // A size of zero marks an area that was not built or was zeroed by toc-size0, and it stays
    // zero. The override therefore reaches only areas whose size is already stored.
    if (t.area_toc_size >= 0) {
        if (master[84] != 0 || master[85] != 0)
            be16(master, 84, static_cast<uint32_t>(t.area_toc_size));
        if (master[86] != 0 || master[87] != 0)
            be16(master, 86, static_cast<uint32_t>(t.area_toc_size));
    }
    // `field` is the offset of the stored 2-byte position, and `default_at` the place used when no
    // -at option is given. The strings are references into t, which outlives this table.
    struct Disc {
        bool set;
        const std::string& bytes;
        int at, position, field, default_at;
    } texts[] = {
        {t.disc_title_set, t.disc_title, t.disc_title_at, t.disc_title_position, 32, 64},
        {t.disc_artist_set, t.disc_artist, t.disc_artist_at, t.disc_artist_position, 34, 1024},
    };
    for (const Disc& d : texts) {
        int at = d.at >= 0 ? d.at : d.default_at;
        if (d.set) {
            // Clear the default text at its old place.
            size_t old = size_t{mtext[d.field]} << 8 | mtext[d.field + 1];
            for (size_t k = old; old != 0 && k < kSector && mtext[k] != 0; ++k)
                mtext[k] = 0;
            put_bytes(mtext, at, d.bytes, true);
            be16(mtext, static_cast<size_t>(d.field), static_cast<uint32_t>(at));
        }
        // Done last so that it wins over the place just stored. It changes the pointer alone: with
        // --disc-title-position 3000 the text stays where it is while the field points past the
        // sector.
        if (d.position >= 0)
            be16(mtext, static_cast<size_t>(d.field), static_cast<uint32_t>(d.position));
    }
}

// Rebuilds the whole sector, so tracks without given items get their default title again, in the
// block form area_toc uses. Everything goes through put_bytes, which lets blocks run into the
// sector's end on request.
void write_track_texts(Sector& s, int tracks, const TextOptions& t, bool stereo)
{
    std::fill(s.begin(), s.end(), 0);
    text(s, 0, "SACDTTxt");
    int pos = 8 + 2 * tracks;
    for (int j = 0; j < tracks; ++j) {
        std::vector<TextItem> items = t.items_set[static_cast<size_t>(j)]
                                          ? t.items[static_cast<size_t>(j)]
                                          : std::vector<TextItem>{{1, (stereo ? "Stereo " : "Multi ") + std::to_string(j + 1)}};
        int at = t.text_at[static_cast<size_t>(j)] >= 0 ? t.text_at[static_cast<size_t>(j)] : pos;
        // --item-count changes just the stored count. The items written stay the same, so the two
        // can be made to disagree.
        int count = t.item_count[static_cast<size_t>(j)] >= 0 ? t.item_count[static_cast<size_t>(j)] : static_cast<int>(items.size());
        put_bytes(s, at, std::string(1, static_cast<char>(count)), false);
        int p = at + 4;
        for (const TextItem& item : items) {
            put_bytes(s, p, std::string(1, static_cast<char>(item.type)) + std::string(1, '\0') + item.bytes, false);
            p += 2 + static_cast<int>(item.bytes.size());
            put_bytes(s, p, std::string(2, '\0'), false);  // NUL and one byte of padding
            p += 2;
        }
        int position = t.text_position[static_cast<size_t>(j)] >= 0 ? t.text_position[static_cast<size_t>(j)] : at;
        be16(s, 8 + 2 * static_cast<size_t>(j), static_cast<uint32_t>(position));
        // A block placed by --track-text-at does not move the running position; later blocks
        // continue after the last automatic one. Once the sector is full, the position stays on
        // its last byte, 2047.
        if (t.text_at[static_cast<size_t>(j)] < 0)
            pos = p < static_cast<int>(kSector) ? p : static_cast<int>(kSector) - 1;
    }
}

void apply_area_texts(std::vector<Sector>& toc, const TextOptions& t)
{
    // main calls this for both areas, and an area that was not chosen has no sectors.
    if (toc.empty())
        return;
    Sector& h = toc[0];
    if (t.track_charset >= 0)
        h[90] = static_cast<uint8_t>(t.track_charset);
    if (!t.total.empty())
        for (int k = 0; k < 3; ++k)
            h[64 + static_cast<size_t>(k)] = static_cast<uint8_t>(t.total[static_cast<size_t>(k)]);
    // Only the first TTxt sector is rewritten. A second one named in -o keeps the texts from
    // area_toc.
    bool first_text = true;
    for (Sector& s : toc) {
        if (std::memcmp(s.data(), "SACDTTxt", 8) == 0 && first_text) {
            first_text = false;
            // The track count comes from the header and not from -t, because a track list may have
            // replaced it. The signature tells which default titles to use.
            if (t.track_texts)
                write_track_texts(s, h[69], t, std::memcmp(h.data(), "TWOCHTOC", 8) == 0);
        } else if (std::memcmp(s.data(), "SACDTRL2", 8) == 0 && !t.trl2.empty()) {
            // Entries beyond the given times keep their earlier start, and the fourth byte of each
            // entry is not touched.
            for (size_t i = 0; i < t.trl2.size() && i < 255; ++i)
                for (size_t k = 0; k < 3; ++k)
                    s[8 + 4 * i + k] = static_cast<uint8_t>(t.trl2[i][k]);
        }
    }
}

}  // namespace

// Reads the options, lays the audio, builds the TOCs, applies the overrides, and then places and
// writes everything. Later steps overwrite earlier ones, so area_toc gives way to the track layout
// or list, and that to the text options. Status 2 means a bad command line, 1 a failure to read,
// lay or write.
int main(int argc, char** argv)
{
    Options o;
    TextOptions t;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        // A value missing at the end reads as empty. The extra step over it then takes i past
        // argc, so the argument count check after the loop refuses the command line.
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "-a") {
            o.areas = v;
            ++i;
        } else if (a == "-t") {
            o.tracks = std::atoi(v);
            ++i;
        } else if (a == "-F") {
            o.freq = std::atoi(v);
            ++i;
        } else if (a == "-M" || a == "-A") {
            if (!parse_version(v, a == "-M" ? &o.master_major : &o.area_major, a == "-M" ? &o.master_minor : &o.area_minor))
                return 2;
            ++i;
        } else if (a == "-o") {
            // -o replaces the default order and does not add to it; an empty list leaves just the
            // header sector. The string t below hides the text options of the same name inside
            // this block.
            o.order.clear();
            std::stringstream ss(v);
            std::string t;
            while (std::getline(ss, t, ','))
                if (!t.empty())
                    o.order.push_back(t);
            ++i;
        } else if (a == "-D") {
            o.dst = true;
        } else if (a == "-r") {
            o.raw = true;
        } else if (a == "-d" || a == "-f" || a == "-L" || a == "-T" || a == "-X") {
            (a == "-d" ? o.dsd_file : a == "-f" ? o.frame_file : a == "-L" ? o.track_list : a == "-T" ? o.explicit_total : o.damage.emplace_back()) = v;
            // -f implies DST, and the other options sharing this branch leave an earlier -D or -f
            // in force.
            o.dst = o.dst || a == "-f";
            ++i;
        } else if (a == "-e" || a == "-p") {
            if (a == "-e")
                o.explicit_end = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            else
                o.max_packet = std::strtoul(v, nullptr, 10);
            ++i;
        } else if (a == "-S") {
            o.supplementary = true;
        } else if (int r = text_option(a, v, &t); r != 0) {
            // Text options are tried last. A result of 1 means the value was used and has to be
            // stepped over.
            if (r < 0) {
                std::fprintf(stderr, "sacd-image: bad value for %s\n", a.c_str());
                return 2;
            }
            ++i;
        } else {
            std::fprintf(stderr, "sacd-image: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc - i != 1 || o.tracks < 1 || o.tracks > 255 || (o.areas != "stereo" && o.areas != "multi" && o.areas != "hybrid")) {
        std::fprintf(stderr, "usage: sacd-image [-a stereo|multi|hybrid] [-t N] [-F CODE] [-M V] [-A V] [-o ORDER] [-D] [-r]\n"
                             "                  [-d DSD | -f FRAMES] [-p N] [-S] [-T M:S:F] [-L LIST -e END] [-X WHAT] OUT\n");
        return 2;
    }
    // 2047 is the largest length an 11-bit packet field can hold. Text that is not a number reads
    // as 0 and is refused here too.
    if (o.max_packet < 1 || o.max_packet > 2047)
        return 2;
    // A misspelt name would otherwise produce an undamaged image without a word.
    for (const std::string& d : o.damage) {
        static const char* const known[] = {"short-last", "packet-past", "big-frame", "end-past",
                                            "end-before", "trl1-outside", "trl2-unsorted", "toc-size0"};
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return d == k; })) {
            std::fprintf(stderr, "sacd-image: unknown damage %s\n", d.c_str());
            return 2;
        }
    }
    bool stereo = o.areas != "multi", multi = o.areas != "stereo";
    // Sector addresses. Each TOC has its second copy 80 sectors on, so the stereo copies stand at
    // 540 and 620 and the multichannel ones at 700 and 780, all in front of the track areas.
    const uint32_t stereo_toc = 540, multi_toc = 700, stereo_tracks = 1000;
    uint32_t multi_tracks = 4000;
    bool audio = !o.dsd_file.empty() || !o.frame_file.empty();
    TrackLayout layout;
    if (audio) {
        const std::string& source = o.dsd_file.empty() ? o.frame_file : o.dsd_file;
        std::string data;
        if (!read_whole_file("sacd-image", source, &data))
            return 1;
        std::vector<std::string> frames;
        if (!frames_of(o, data, &frames) || frames.empty()) {
            std::fprintf(stderr, "sacd-image: no frames in %s\n", source.c_str());
            return 1;
        }
        layout = lay_frames(o, std::move(frames));
        // Moves the multichannel area behind long stereo audio, with one sector more for the one
        // the reader stops at. 5000 audio sectors give 1000 + 5000 + 1 = 6001; short audio leaves
        // it at 4000.
        multi_tracks = std::max<uint32_t>(multi_tracks, stereo_tracks + static_cast<uint32_t>(layout.sectors.size()) + 1);
    }
    // Exactly 510 zero sectors, so that the two sectors pushed later land at 510 and 511, the
    // indexes apply_master_texts is given.
    std::vector<Sector> image(510, Sector(kSector, 0));
    Sector master(kSector, 0);
    text(master, 0, "SACDMTOC");
    master[8] = static_cast<uint8_t>(o.master_major);
    master[9] = static_cast<uint8_t>(o.master_minor);
    be16(master, 16, 1);
    be16(master, 18, 1);
    master[43] = 14;                             // genre code of entry 0
    std::vector<Sector> stoc, mtoc;
    if (stereo) {
        stoc = area_toc(o, true, stereo_tracks);
        if (audio)
            apply_track_layout(o, stoc, stereo_tracks, layout);
        else if (!o.track_list.empty() && !apply_track_list(o, stoc, stereo_tracks))
            return 2;
        be32(master, 64, stereo_toc);
        be32(master, 68, stereo_toc + 80);
        // toc-size0 affects this stored size alone; both copies of the stereo TOC are still
        // written.
        be16(master, 84, damaged(o, "toc-size0") ? 0 : static_cast<uint32_t>(stoc.size()));
    }
    if (multi) {
        mtoc = area_toc(o, false, multi_tracks);
        be32(master, 72, multi_toc);
        be32(master, 76, multi_toc + 80);
        be16(master, 86, static_cast<uint32_t>(mtoc.size()));
    }
    be16(master, 120, 2026);
    master[122] = 12;
    master[123] = 15;
    master[128] = 1;
    text(master, 136, "en");
    master[138] = 1;
    image.push_back(master);
    Sector mtext(kSector, 0);
    text(mtext, 0, "SACDText");
    be16(mtext, 32, 64);                         // disc title
    be16(mtext, 34, 96);                         // disc artist
    text(mtext, 64, "Test Disc");
    text(mtext, 96, "Test Artist");
    image.push_back(mtext);
    // The overrides come after the layout or track list, so that they win, and before the TOCs are
    // placed, so that both copies receive them.
    apply_master_texts(image[510], image[511], t);
    apply_area_texts(stoc, t);
    apply_area_texts(mtoc, t);
    uint32_t last = (multi ? multi_tracks : stereo_tracks) + kTrackSectors * static_cast<uint32_t>(o.tracks);
    // Extends the image to the end of its last track area, 1030 sectors for three stereo tracks.
    // It must come before the TOCs are placed, because that step writes by index.
    image.resize(last, Sector(kSector, 0));
    auto place = [&](uint32_t at, const std::vector<Sector>& toc) {
        for (size_t k = 0; k < toc.size(); ++k)
            image[at + k] = toc[k];
    };
    if (stereo) {
        place(stereo_toc, stoc);
        place(stereo_toc + 80, stoc);
    }
    if (multi) {
        place(multi_toc, mtoc);
        place(multi_toc + 80, mtoc);
    }
    FILE* out = std::fopen(argv[i], "wb");
    if (out == nullptr)
        return 1;
    if (audio || !o.track_list.empty()) {
        std::map<uint32_t, Sector> sparse;
        for (size_t n = 0; n < image.size(); ++n)
            sparse[static_cast<uint32_t>(n)] = image[n];
        // Audio sectors replace the zero sectors of the same number and may go beyond the image's
        // end. With a track list alone the layout is empty and nothing is added.
        for (size_t n = 0; n < layout.sectors.size(); ++n)
            sparse[stereo_tracks + static_cast<uint32_t>(n)] = layout.sectors[n];
        // The file holds the sector the reader stops at, as a disc does.
        uint32_t total = std::max<uint32_t>(static_cast<uint32_t>(image.size()),
                                            stereo_tracks + static_cast<uint32_t>(layout.sectors.size()) + 1);
        if (!o.track_list.empty())
            total = std::max(total, o.explicit_end + 1);
        long cut = 0;
        // With 50 audio sectors in a three-track stereo image the total is 1051. It drops to 1050,
        // and cutting 1948 bytes leaves 100 bytes of sector 1049, the last one with audio.
        if (damaged(o, "short-last")) {
            total -= 1;  // the last audio sector is cut short
            cut = static_cast<long>(kSector) - 100;
        }
        // Raw sectors are not supported together with audio or a track list: the result is status
        // 1, and OUT has already been emptied by the open.
        bool ok = !o.raw && write_sparse(out, sparse, total, cut);
        // fclose stands first so that the file is closed even when writing failed, and so that an
        // error in its final flush counts.
        return std::fclose(out) == 0 && ok ? 0 : 1;
    }
    const uint8_t head[12] = {};
    // Without audio or a track list every sector is written in full, zeros included. With -r each
    // gets 12 zero bytes in front and 4 behind: 12 + 2048 + 4 = 2064.
    for (const Sector& s : image) {
        if (o.raw && std::fwrite(head, 1, 12, out) != 12)
            return 1;
        if (std::fwrite(s.data(), 1, s.size(), out) != s.size())
            return 1;
        if (o.raw && std::fwrite(head, 1, 4, out) != 4)
            return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
