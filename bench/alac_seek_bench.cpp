// Seek cost of the ALAC reader, which walks the packets from the first one:
// one absolute seek against the audio of one next-frame call (4096 frames).
// Then the cost of a time-to-sample table of one run per packet (as some
// muxers write it) against the same movie with one run for all packets: open
// (the packets counted) and a seek to 90 %, at two lengths, so that a cost
// that grows with packets x runs shows as a ratio that grows with the length.
//
//   build/bench/bench_alac_seek [runs]
#include "bench/reader_seek.h"
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

uint32_t be32_at(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

void put_be32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    put_be32(s, 0, v);
    return s;
}

// The child atom `type` among the atoms in [from, to); npos when missing.
size_t find_atom(const std::string& f, size_t from, size_t to, const char* type)
{
    while (from + 8 <= to) {
        uint32_t size = be32_at(f, from);
        if (size < 8 || size > to - from)
            return std::string::npos;
        if (f.compare(from + 4, 4, type) == 0)
            return from;
        from += size;
    }
    return std::string::npos;
}

// Rewrites the movie's 'stts' as one run per packet. The 'moov' must follow
// the media data (ffmpeg's default), so no chunk offset moves.
bool one_run_per_packet(std::string& f)
{
    const char* const path[] = {"moov", "trak", "mdia", "minf", "stbl", "stts"};
    std::vector<size_t> at;
    size_t from = 0, to = f.size();
    for (const char* type : path) {
        size_t a = find_atom(f, from, to, type);
        if (a == std::string::npos)
            return false;
        at.push_back(a);
        from = a + 8;
        to = a + be32_at(f, a);
    }
    if (f.find("mdat") > at[0])
        return false;
    const size_t stts = at.back();
    const uint32_t runs = be32_at(f, stts + 12);
    std::string body = be32(0) + be32(0);
    uint32_t packets = 0;
    for (uint32_t r = 0; r < runs; ++r) {
        uint32_t count = be32_at(f, stts + 16 + 8 * r), duration = be32_at(f, stts + 20 + 8 * r);
        for (uint32_t p = 0; p < count; ++p, ++packets)
            body += be32(1) + be32(duration);
    }
    put_be32(body, 4, packets);
    const uint32_t old_size = be32_at(f, stts);
    const auto new_size = static_cast<uint32_t>(8 + body.size());
    f.replace(stts, old_size, be32(new_size) + "stts" + body);
    for (size_t i = 0; i + 1 < at.size(); ++i)
        put_be32(f, at[i], be32_at(f, at[i]) + new_size - old_size);
    return true;
}

struct Costs {
    double open_ms;
    double seek_ms;
    uint32_t packets;
};

// Median open and 90 % seek of the movie at `dev`; false when the reader refuses it.
bool measure(const char* dev, int runs, Costs* costs)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> opens, seeks;
    for (int r = 0; r < runs; ++r) {
        AudioDmxInit init{};
        init.path = dev;
        init.cb.malloc_fn = std::malloc;
        init.cb.free_fn = std::free;
        AudioDmxInfo info{};
        void* handle = nullptr;
        Clock::time_point start = Clock::now();
        if (KQ_ALAC_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != 0)
            return false;
        opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        costs->packets = alac_demux_res.num_sample_byte_sizes;
        AudioDmxSeek seek{info.duration / 100 * 90, 1};
        AudioDmxOutput out{};
        start = Clock::now();
        int sought = KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        seeks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
        if (sought != 0)
            return false;
    }
    std::sort(opens.begin(), opens.end());
    std::sort(seeks.begin(), seeks.end());
    costs->open_ms = opens[opens.size() / 2];
    costs->seek_ms = seeks[seeks.size() / 2];
    return true;
}

int run_per_packet_bench(int runs)
{
    std::string root = bench_device_root("kq-alac-runs");
    if (root.empty())
        return 1;
    // 192 kHz mono: many packets for little audio to encode.
    std::printf("\none time-to-sample run per packet against one run for all, 192 kHz mono, "
                "median of %d\n",
                runs);
    std::printf("%-9s %-9s %-12s %-12s %-7s %-12s %-12s %s\n", "minutes", "packets", "open one ms", "open each ms",
                "ratio", "seek one ms", "seek each ms", "ratio");
    int failures = 0;
    for (int minutes : {5, 20}) {
        std::string one = root + "/nand2/one.m4a", each = root + "/nand2/each.m4a";
        std::string sine = "sine=frequency=440:sample_rate=192000:duration=" + std::to_string(minutes * 60);
        if (!bench_run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", sine, "-c:a", "alac",
                        "-f", "ipod", one},
                       true)) {
            std::fprintf(stderr, "bench_alac_seek: ffmpeg is needed\n");
            failures++;
            break;
        }
        std::ifstream in(one, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!one_run_per_packet(bytes)) {
            std::fprintf(stderr, "bench_alac_seek: ffmpeg's movie has no table to rewrite\n");
            failures++;
            break;
        }
        std::ofstream(each, std::ios::binary) << bytes;
        Costs a{}, b{};
        if (!measure("/nand2/one.m4a", runs, &a) || !measure("/nand2/each.m4a", runs, &b) || a.packets != b.packets) {
            std::fprintf(stderr, "bench_alac_seek: the reader refused a movie of %d minutes\n", minutes);
            failures++;
            continue;
        }
        std::printf("%-9d %-9u %-12.3f %-12.3f %-7.2f %-12.3f %-12.3f %.2f\n", minutes, a.packets, a.open_ms, b.open_ms,
                    b.open_ms / a.open_ms, a.seek_ms, b.seek_ms, b.seek_ms / a.seek_ms);
    }
    std::printf("ratio: per-packet runs / one run; 1.00 costs the same, above 1 the runs cost more\n");
    bench_run({"rm", "-rf", root});
    return failures == 0 ? 0 : 1;
}

}  // namespace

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
    int seek = run_reader_seek_bench(b, argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    int per_packet = run_per_packet_bench(runs < 1 ? 5 : runs > 5 ? 5 : runs);
    return seek != 0 ? seek : per_packet;
}
