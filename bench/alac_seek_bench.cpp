// Seek cost of the ALAC reader, which walks the packets from the first one:
// one absolute seek against the audio of one next-frame call (4096 frames).
//
//   build/bench/bench_alac_seek [runs]
#include "bench/reader_seek.h"
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"

int main(int argc, char** argv)
{
    ReaderSeekBench b;
    b.program = "bench_alac_seek";
    b.format = "ALAC";
    b.reader = KQ_ALAC_DMX;
    b.file = "/nand2/long.m4a";
    b.encode = [](const std::string& wav, const std::string& out) {
        return bench_run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "alac", "-f", "ipod", out},
                         true);
    };
    b.needed = "sox and ffmpeg";
    b.call_frames = 4096;
    b.with_first_frame = false;
    return run_reader_seek_bench(b, argc, argv);
}
