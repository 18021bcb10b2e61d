// Seek cost of the TAK reader, which estimates a position from the data span
// and then walks the frame headers: one absolute seek plus the first
// next-frame call after it, against the audio of one frame (4134 frames).
//
//   build/bench/bench_tak_seek [runs]
#include "bench/reader_seek.h"
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"

int main(int argc, char** argv)
{
    ReaderSeekBench b;
    b.program = "bench_tak_seek";
    b.format = "TAK";
    b.reader = KQ_TAK_DMX;
    b.file = "/nand2/long.tak";
    b.encode = [](const std::string& wav, const std::string& out) {
        return bench_run({std::string(KQ_BUILD_DIR) + "/tools/tak-encode", wav, out}, true);
    };
    b.needed = "sox and build/tools/tak-encode";
    b.call_frames = 4134;
    b.with_first_frame = true;
    return run_reader_seek_bench(b, argc, argv);
}
