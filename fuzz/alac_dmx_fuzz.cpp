// The ALAC in MP4 reader on one file: container detection (the probe), open,
// every frame (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/alac_files.h"
#include "tests/support/files.h"

namespace {

const char* const kPath = "/nand2/fuzz.m4a";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // Every packet takes at least a byte of the input... or a table entry: bound both.
    fuzz_reader_session(KQ_ALAC_DMX, kPath, 2000);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // Movies with the 'moov' first keep their tables in the first 32 KiB.
    for (const char* name : {"s16-faststart.m4a"}) {
        std::string path = alac_fixture(name);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, 32768)});
    }
    struct Small {
        const char* name;
        uint32_t depth, channels, frames, frame_length;
        bool moov_first, quicktime;
    };
    const Small small[] = {
        {"esc16-stereo.m4a", 16, 2, 700, 256, false, false},
        {"esc20-mono.m4a", 20, 1, 600, 256, true, false},
        {"esc24-stereo.mov", 24, 2, 500, 256, false, true},
        {"esc32-mono.m4a", 32, 1, 300, 128, true, false},
    };
    for (const Small& s : small) {
        AlacEscapeMovie m;
        m.depth = s.depth;
        m.channels = s.channels;
        m.frames = s.frames;
        m.frame_length = s.frame_length;
        m.moov_first = s.moov_first;
        m.quicktime = s.quicktime;
        seeds.push_back({s.name, make_alac_escape_movie(m)});
    }
    // Many time-to-sample runs: one per packet, 3000 packets of 4 frames.
    AlacEscapeMovie runs;
    runs.channels = 1;
    runs.frames = 3000 * 4 - 1;
    runs.frame_length = 4;
    runs.moov_first = true;
    runs.run_per_packet = true;
    seeds.push_back({"runs-per-packet.m4a", make_alac_escape_movie(runs)});
    // Sample tables that claim more than the file holds.
    for (const char* table : {"stts", "stsz", "stco"})
        seeds.push_back({std::string("claims-") + table + ".m4a", alac_table_beyond_the_file(table)});
    return seeds;
}
