// The ALAC reader's atom walk over one file: the probe that tells ALAC movies
// from other MP4 files (isMP4_ALAC, also reached by container detection), and
// the movie read with its tables kept, the start moved to the first chunk and
// everything freed.
#include "common_api/cdk/src/container/audio/alac/alac_movie.h"
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_media.h"

#include <string>

namespace {

const char* const kPath = "/nand2/fuzz.m4a";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    cdk_test_configure();
    get_input_container_type(kPath);

    FILE* f = SOC_fopen(kPath, "rb");
    if (f == nullptr)
        return;
    isMP4_ALAC(f);
    SOC_fseek(f, 0, SEEK_SET);
    stream_set_endian();
    if (qt_stream* stream = stream_create_file(f, 1)) {
        alac_movie_info info;
        if (qtmovie_read(stream, &info) == 1) {
            qtmovie_adjust_start_pos(stream_tell(stream));
            volatile uint32_t sink = 0;
            for (uint32_t i = 0; i < info.num_sample_byte_sizes && i < 64; ++i)
                sink = sink + info.sample_byte_size[i];
            for (uint32_t i = 0; i < info.num_chunk_offsets && i < 64; ++i)
                sink = sink + info.chunk_offset[i];
            for (uint32_t i = 0; i < info.codecdata_len; ++i)
                sink = sink + info.codecdata[i];
        }
        qtmovie_destroy();
        stream_destroy(stream);
    }
    SOC_fclose(f);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"alac.m4a", "aac.m4a", "video.mp4"}) {
        seeds.push_back(fuzz_media_seed(name));
        // ffmpeg writes the movie atom last; with it moved to the front a short
        // prefix holds every atom the reader walks.
        std::string source = test_media(name);
        std::string moved = fuzz_host("/faststart.mp4");
        if (!source.empty() &&
            run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-map", "0", "-c", "copy",
                      "-movflags", "+faststart", "-f", "mp4", moved})
                    .status == 0) {
            FuzzSeed front{std::string("faststart-") + name, fuzz_read("/faststart.mp4")};
            if (front.bytes.size() > 16384)
                front.bytes.resize(16384);
            seeds.push_back(front);
        }
    }
    // A movie whose tracks nest without end: refused by the structure and the walk's depth bound.
    const std::string nest = mp4_nested_atoms("trak", 20000, "");
    seeds.push_back({"nested-trak.m4a", be32(16) + "ftypM4A " + be32(0) + be32(static_cast<uint32_t>(nest.size() + 8)) + "moov" +
                                            nest + be32(16) + "mdat" + std::string(8, 'm')});
    return seeds;
}
