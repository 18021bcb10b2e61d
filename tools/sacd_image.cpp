// Test-media tool: writes the TOC sectors of an SACD disc image: the Master
// TOC at sector 510, a Master text sector at 511, and the stereo and/or
// multichannel area TOCs (two copies each) with their sub-tables. The track
// areas are zero sectors.
//
// Usage: sacd-image [-a stereo|multi|hybrid] [-t TRACKS] [-F FREQ_CODE]
//                   [-M MAJOR.MINOR] [-A MAJOR.MINOR] [-o ORDER] [-D] [-r] OUT
//   -a  the areas (default stereo)
//   -F  the areas' sample_frequency code (default 4, 64 x 44100 Hz)
//   -M  the Master TOC's version, -A the area TOCs' (default 1.20)
//   -o  sub-tables after the area TOC's first sector, comma-separated, from
//       TTxt IGL ACC TRL1 TRL2 ZERO (a zero sector); default TTxt,TRL1,TRL2
//   -D  DST-coded frames (frame_format 0); default plain DSD (2)
//   -r  raw 2064-byte sectors (12 bytes in front of each sector's 2048 user bytes)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kSector = 2048;
using Sector = std::vector<uint8_t>;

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
void text(Sector& s, size_t at, const char* t) { std::memcpy(&s[at], t, std::strlen(t)); }

struct Options {
    std::string areas = "stereo";
    int tracks = 3;
    int freq = 4;
    int master_major = 1, master_minor = 20, area_major = 1, area_minor = 20;
    std::vector<std::string> order = {"TTxt", "TRL1", "TRL2"};
    bool dst = false, raw = false;
};

constexpr uint32_t kTrackSectors = 10;

size_t sub_table_sectors(const std::string& name)
{
    return name == "IGL" ? 2 : name == "ACC" ? 32 : 1;
}

// One area TOC, `sectors` long, for an area whose track area starts at `track_start`.
std::vector<Sector> area_toc(const Options& o, bool stereo, uint32_t track_start)
{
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
            size_t pos = 8 + 2 * static_cast<size_t>(o.tracks);
            for (int j = 0; j < o.tracks; ++j) {
                be16(s, 8 + 2 * static_cast<size_t>(j), static_cast<uint32_t>(pos));
                s[pos] = 1;                       // one item
                s[pos + 4] = 1;                   // title
                std::string title = (stereo ? "Stereo " : "Multi ") + std::to_string(j + 1);
                text(s, pos + 6, title.c_str());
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
        at += sub_table_sectors(t);
    }
    return toc;
}

bool parse_version(const char* v, int* major, int* minor) { return std::sscanf(v, "%d.%d", major, minor) == 2; }

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "-a") {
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
        } else {
            std::fprintf(stderr, "sacd-image: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc - i != 1 || o.tracks < 1 || o.tracks > 255 || (o.areas != "stereo" && o.areas != "multi" && o.areas != "hybrid")) {
        std::fprintf(stderr, "usage: sacd-image [-a stereo|multi|hybrid] [-t N] [-F CODE] [-M V] [-A V] [-o ORDER] [-D] [-r] OUT\n");
        return 2;
    }
    bool stereo = o.areas != "multi", multi = o.areas != "stereo";
    const uint32_t stereo_toc = 540, multi_toc = 700, stereo_tracks = 1000, multi_tracks = 4000;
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
        be32(master, 64, stereo_toc);
        be32(master, 68, stereo_toc + 80);
        be16(master, 84, static_cast<uint32_t>(stoc.size()));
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
    uint32_t last = (multi ? multi_tracks : stereo_tracks) + kTrackSectors * static_cast<uint32_t>(o.tracks);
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
    const uint8_t head[12] = {};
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
