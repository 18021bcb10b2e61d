// Decode cost of the per-track graph against the decoders it wraps, on the
// same files in the same process: (a) a direct loop over the same FFmpeg
// decoders through libavformat and libavcodec, converting to the same
// interleaved samples the graph delivers, with no framework; (b) the graph
// (demuxer, decoder and sink components) into the gapless queue, whose
// entries are taken at once (no sound device). Files of at least 60 s made
// by real encoders: FLAC, MP3, AAC in M4A, WAV 16-bit/44.1 kHz and WAV
// 24-bit/96 kHz, and AIFF, ALAC, WavPack, TTA (ffmpeg's encoder) and TAK
// (tools/tak-encode) at 16-bit/44.1 kHz and 24-bit/96 kHz; SACD images of a
// DSD64 tone (tools/dsd-write), a plain area (tools/sacd-image) and a DST area
// (tools/dst-encode's frames through tools/sacd-image), against FFmpeg on the
// same DSD as DSDIFF.
//
//   build/bench/bench_graph_decode [seconds] [runs] [file]
//
// With a file name (such as track.mp3), or several separated by commas, only
// those files are timed, without the whole processes (for a profiler).
// Prints per file the CPU time and wall-clock time of both, median and
// minimum of the runs, and the ratio graph / direct decode of the median CPU
// times (1.00 = no framework cost). A last table times whole processes:
// `build/tools/play` on the unpaced "kqout" against
// `ffmpeg -v quiet -i FILE -f null -`, both including their start-up.
#include "bench/handoff_tunnel.h"
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "playback/engine/audio_dec_omx.h"
#include "playback/output/gapless_queue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <wavpack/wavpack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The encoders' and ffmpeg's standard output is not wanted.
bool run(const std::vector<std::string>& argv)
{
    return bench_run(argv, true);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double rusage_seconds(const struct rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct Cost {
    double cpu = -1;
    double wall = -1;
    long buffers = 0;  // graph: the buffers that reached the queue
    long switches = 0;  // graph: context switches of the process, the bench's own polls included
};

struct Summary {
    double cpu_median, cpu_min, wall_median, wall_min;
};

Summary summarise(const std::vector<Cost>& runs)
{
    std::vector<double> cpu, wall;
    for (const Cost& c : runs) {
        cpu.push_back(c.cpu);
        wall.push_back(c.wall);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[cpu.size() / 2], cpu.front(), wall[wall.size() / 2], wall.front()};
}

// Takes every entry of the queue as it arrives and counts the end markers.
// Its own CPU time is the bench's, not the graph's, and is kept apart.
class NullOutput {
public:
    NullOutput()
    {
        kq_gapless_queue_open();
        thread_ = std::thread([this] {
            while (running_) {
                kq_gapless_queue_entry* entry = kq_gapless_take_head_item();
                if (entry == nullptr) {
                    cpu_.store(cpu_seconds(CLOCK_THREAD_CPUTIME_ID));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (entry->chunk->type == PCM_PLAYING_END)
                    ends_++;
                else if (entry->chunk->type == PCM_PLAYING_DATA)
                    data_++;
                kq_gapless_free_queue_entry(entry);
                kq_gapless_signal_producer();
            }
        });
    }
    ~NullOutput()
    {
        running_ = false;
        thread_.join();
        kq_gapless_queue_close();
    }
    int ends() const { return ends_; }
    long data() const { return data_.load(); }
    double cpu() const { return cpu_.load(); }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> ends_{0};
    std::atomic<long> data_{0};  // PCM chunks: one per buffer the sink passed on
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// The graph from its open to its track-end marker.
Cost graph_cost(NullOutput& output, const std::string& device_path)
{
    Cost cost;
    int ends = output.ends();
    long data_before = output.data();
    long switches_before = handoff::process_switches();
    double consumer_before = output.cpu();
    double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    Clock::time_point start = Clock::now();
    audio_dec_omx_set_filepath(device_path.c_str());
    if (audio_dec_omx_open() != OMX_ErrorNone)
        return cost;
    audio_dec_omx_play(0);
    while (output.ends() == ends) {
        if (seconds_since(start) > 600) {
            audio_dec_omx_stop(1);
            return cost;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cost.wall = seconds_since(start);
    audio_dec_omx_stop(0);
    // The stop (joining the component threads) is part of every track.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cost.cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before - (output.cpu() - consumer_before);
    cost.buffers = output.data() - data_before;
    cost.switches = handoff::process_switches() - switches_before;
    return cost;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Interleaved stereo samples as the graph delivers them: 32-bit words for
// decoders of 32-bit samples, else 16-bit.
class Interleaver {
public:
    bool convert(const AVFrame* frame)
    {
        AVSampleFormat out = (frame->format == AV_SAMPLE_FMT_S32 || frame->format == AV_SAMPLE_FMT_S32P)
                                 ? AV_SAMPLE_FMT_S32
                                 : AV_SAMPLE_FMT_S16;
        if (!swr_ || format_ != frame->format || out_ != out) {
            SwrContext* s = nullptr;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&s, &stereo, out, frame->sample_rate, const_cast<AVChannelLayout*>(&frame->ch_layout),
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(s) < 0) {
                swr_free(&s);
                return false;
            }
            swr_.reset(s);
            format_ = frame->format;
            out_ = out;
        }
        size_t bytes = static_cast<size_t>(frame->nb_samples) * 2 * (out == AV_SAMPLE_FMT_S32 ? 4 : 2);
        if (buffer_.size() < bytes)
            buffer_.resize(bytes);
        uint8_t* planes[1] = {buffer_.data()};
        return swr_convert(swr_.get(), planes, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                           frame->nb_samples) >= 0;
    }

private:
    std::unique_ptr<SwrContext, SwrFreer> swr_;
    int format_ = -1;
    AVSampleFormat out_ = AV_SAMPLE_FMT_NONE;
    std::vector<uint8_t> buffer_;
};

// The decoders' own cost: open, read every packet, decode, interleave.
Cost direct_cost(const std::string& host_path, const char* decoder_name)
{
    Cost cost;
    double cpu_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    Clock::time_point start = Clock::now();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, host_path.c_str(), nullptr, nullptr) < 0)
        return cost;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return cost;
    int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        return cost;
    AVCodecParameters* par = format->streams[stream]->codecpar;
    const AVCodec* codec =
        decoder_name != nullptr ? avcodec_find_decoder_by_name(decoder_name) : avcodec_find_decoder(par->codec_id);
    std::unique_ptr<AVCodecContext, CodecFreer> ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), par) < 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return cost;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    Interleaver interleaver;
    bool ok = true;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            ok = interleaver.convert(frame.get()) && ok;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(ctx.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    if (!ok)
        return cost;
    cost.wall = seconds_since(start);
    cost.cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
    return cost;
}

// A whole process and its CPU time (user + system).
Cost process_cost(const std::vector<std::string>& argv)
{
    Cost cost;
    struct rusage usage;
    Clock::time_point start = Clock::now();
    if (!bench_run(argv, true, &usage))
        return cost;
    cost.wall = seconds_since(start);
    cost.cpu = rusage_seconds(usage);
    return cost;
}

// The WavPack library's own cost on the same files: open, then
// WavpackUnpackSamples in blocks until it delivers nothing.
Cost wavpack_unpack_cost(const std::string& host_path)
{
    Cost cost;
    double cpu_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    Clock::time_point start = Clock::now();
    char error[128];
    WavpackContext* wpc = WavpackOpenFileInput(host_path.c_str(), error, OPEN_WVC | OPEN_NORMALIZE, 0);
    if (wpc == nullptr)
        return cost;
    std::vector<int32_t> block(4096 * static_cast<size_t>(WavpackGetNumChannels(wpc)));
    while (WavpackUnpackSamples(wpc, block.data(), 4096) > 0) {
    }
    WavpackCloseFile(wpc);
    cost.wall = seconds_since(start);
    cost.cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
    return cost;
}

void wavpack_library_table(const std::string& music, int runs)
{
    std::printf("\nWavPack: the graph against a direct WavpackUnpackSamples loop over the same file\n");
    std::printf("%-22s %-17s %-17s %s\n", "file", "library CPU", "graph CPU", "graph / library CPU");
    NullOutput output;
    audio_dec_omx_init();
    for (const char* file : {"track.wv", "track96.wv"}) {
        std::vector<Cost> library, graph;
        bool failed = false;
        for (int r = 0; r < runs && !failed; ++r) {
            Cost l = wavpack_unpack_cost(music + "/" + file);
            Cost g = graph_cost(output, std::string("/nand2/") + file);
            failed = l.cpu <= 0 || g.cpu <= 0;
            library.push_back(l);
            graph.push_back(g);
        }
        if (failed) {
            std::printf("%-22s failed\n", file);
            continue;
        }
        Summary l = summarise(library);
        Summary g = summarise(graph);
        std::printf("%-22s %7.3f (%7.3f) %7.3f (%7.3f) %6.2f\n", file, l.cpu_median, l.cpu_min, g.cpu_median,
                    g.cpu_min, g.cpu_median / l.cpu_median);
    }
    audio_dec_omx_deinit();
}

// Our reader alone, through the container demuxer the graph's demuxer
// component calls (cdmx_audio): open, next frames until the end, close. The
// words it hands out are already PCM; the decoder stage is left out.
Cost reader_cost(const std::string& dev_path)
{
    Cost cost;
    int container = get_input_container_type(dev_path.c_str());
    CdmxFunc dmx = SOC_CDK_GetDMXFunc(container);
    if (dmx == nullptr)
        return cost;
    static CdkCallbacks callbacks = SOC_AUDIO_Dec_callbacks();
    std::vector<uint8_t> frame(2097152);
    double cpu_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    Clock::time_point start = Clock::now();
    if (dmx(CDMX_OPEN, nullptr, const_cast<char*>(dev_path.c_str()), &callbacks) < 0)
        return cost;
    CDmxInfo info{};
    bool ok = dmx(CDMX_STREAM_INFO, nullptr, nullptr, &info) >= 0;
    CDmxInput in{frame.data(), static_cast<int>(frame.size()), 2, 0};
    long bytes = 0;
    while (ok) {
        CDmxOutput out{};
        if (dmx(CDMX_NEXT_FRAME, nullptr, &in, &out) < 0)
            break;
        bytes += out.length;
    }
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    if (!ok || bytes == 0)
        return cost;
    cost.wall = seconds_since(start);
    cost.cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
    return cost;
}

// TTA and TAK: FFmpeg's decoder loop against our reader through the
// container demuxer and against the graph, as ratios to FFmpeg.
void tta_tak_reader_table(const std::string& music, int runs)
{
    std::printf("\nTTA and TAK: our reader (cdmx_audio) and the graph against FFmpeg's decoder loop, CPU\n");
    std::printf("%-22s %-17s %-17s %-17s %-17s %s\n", "file", "FFmpeg CPU", "reader CPU", "graph CPU",
                "reader / FFmpeg", "graph / FFmpeg");
    NullOutput output;
    audio_dec_omx_init();
    for (const char* file : {"track.tta", "track96.tta", "track.tak", "track96.tak"}) {
        std::vector<Cost> peer, reader, graph;
        bool failed = false;
        for (int r = 0; r < runs && !failed; ++r) {
            Cost f = direct_cost(music + "/" + file, nullptr);
            Cost d = reader_cost(std::string("/nand2/") + file);
            Cost g = graph_cost(output, std::string("/nand2/") + file);
            failed = f.cpu <= 0 || d.cpu <= 0 || g.cpu <= 0;
            peer.push_back(f);
            reader.push_back(d);
            graph.push_back(g);
        }
        if (failed) {
            std::printf("%-22s failed\n", file);
            continue;
        }
        Summary f = summarise(peer);
        Summary d = summarise(reader);
        Summary g = summarise(graph);
        std::printf("%-22s %7.3f (%7.3f) %7.3f (%7.3f) %7.3f (%7.3f) %8.2f          %6.2f\n", file, f.cpu_median,
                    f.cpu_min, d.cpu_median, d.cpu_min, g.cpu_median, g.cpu_min, d.cpu_median / f.cpu_median,
                    g.cpu_median / f.cpu_median);
    }
    audio_dec_omx_deinit();
}

struct Timed {
    const char* what;
    double direct_cpu;  // medians, seconds
    double graph_cpu;
    long buffers;
    std::vector<Cost> hand_offs;  // one run after each graph run
    std::vector<Cost> paced;      // the same with the filter working as long as the decoder
    std::vector<Cost> graph;
};

// The same number of buffers as each graph run passed, empty, through the
// three buffer threads and their tunnels (bench/handoff_tunnel.h): the part
// of the graph's CPU that the hand-offs alone cost.
void handoff_table(const std::vector<Timed>& rows, int runs)
{
    if (rows.empty())
        return;
    std::printf("\nthe hand-offs alone: as many buffers through source -> filter -> sink with no work (empty),\n"
                "and with the filter spending the direct decode's CPU per buffer (paced; its work not counted);\n"
                "one of each after each graph run, %d runs; seconds, median (minimum)\n", runs);
    std::printf("%-22s %7s %-17s %-17s %-8s %-8s %-18s %s\n", "file", "buffers", "empty CPU", "paced CPU",
                "per buf", "rest", "switches/buf", "(graph - paced) / direct");
    auto switches = [](const std::vector<Cost>& runs, long buffers) {
        std::vector<long> v;
        for (const Cost& c : runs)
            v.push_back(c.switches);
        std::sort(v.begin(), v.end());
        return static_cast<double>(v[v.size() / 2]) / static_cast<double>(buffers);
    };
    for (const Timed& row : rows) {
        bool failed = row.buffers <= 0;
        for (const Cost& h : row.hand_offs)
            failed = failed || h.cpu < 0;
        for (const Cost& h : row.paced)
            failed = failed || h.cpu < 0;
        if (failed) {
            std::printf("%-22s failed\n", row.what);
            continue;
        }
        Summary e = summarise(row.hand_offs);
        Summary p = summarise(row.paced);
        double rest = row.graph_cpu - p.cpu_median;
        std::printf("%-22s %7ld %7.3f (%7.3f) %7.3f (%7.3f) %5.1f us %7.3f  %4.2f %4.2f %4.2f   %6.2f\n", row.what,
                    row.buffers, e.cpu_median, e.cpu_min, p.cpu_median, p.cpu_min,
                    p.cpu_median / static_cast<double>(row.buffers) * 1e6, rest, switches(row.graph, row.buffers),
                    switches(row.hand_offs, row.buffers), switches(row.paced, row.buffers), rest / row.direct_cpu);
    }
    std::printf("empty / paced CPU: what passing that many buffers costs the three threads beyond any work;\n"
                "per buf: paced CPU per buffer; rest: graph CPU - paced CPU (decoding, reading, copies, queue,\n"
                "per-track set-up); switches/buf: context switches per buffer, graph, empty, paced (medians);\n"
                "(graph - paced) / direct: 1.00 = beyond its hand-offs the graph spends just what the decoder does\n");
}

}  // namespace

// Whether `file` is one of the comma-separated names of `list`.
bool listed(const char* list, const char* file)
{
    std::string names = std::string(",") + list + ",";
    return names.find(std::string(",") + file + ",") != std::string::npos;
}

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 60)
        seconds = 60;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (runs < 1)
        runs = 5;
    const char* only = argc > 3 ? argv[3] : nullptr;
    char dir[] = "/tmp/kq-graph-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = dir;
    setenv("KQ_ROOT", root.c_str(), 1);
    mkdir((root + "/nand2").c_str(), 0755);
    mkdir((root + "/capture").c_str(), 0755);
    std::string music = root + "/nand2";
    std::string length = std::to_string(seconds);
    std::string source = music + "/source.wav";
    bool made = run({"sox", "-D", "-r", "44100", "-n", "-c", "2", "-b", "16", source, "synth", length, "sine", "440",
                     "sine", "1000", "gain", "-2"}) &&
                run({"flac", "--silent", "-f", "-o", music + "/track.flac", source}) &&
                run({"lame", "--quiet", "-V", "2", source, music + "/track.mp3"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "aac", "-b:a", "192k",
                     "-f", "ipod", music + "/track.m4a"}) &&
                run({"sox", "-D", "-r", "96000", "-n", "-c", "2", "-b", "24", music + "/track96.wav", "synth", length,
                     "sine", "440", "sine", "1000", "gain", "-2"}) &&
                run({"sox", source, music + "/track.aiff"}) &&
                run({"sox", music + "/track96.wav", music + "/track96.aiff"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "alac", "-f", "ipod",
                     music + "/track.alac.m4a"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", music + "/track96.wav", "-c:a", "alac",
                     "-f", "ipod", music + "/track96.alac.m4a"}) &&
                run({"wavpack", "-q", "-y", source, "-o", music + "/track.wv"}) &&
                run({"wavpack", "-q", "-y", music + "/track96.wav", "-o", music + "/track96.wv"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-c:a", "tta", "-f", "tta",
                     music + "/track.tta"}) &&
                run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", music + "/track96.wav", "-c:a", "tta",
                     "-f", "tta", music + "/track96.tta"}) &&
                run({std::string(KQ_BUILD_DIR) + "/tools/tak-encode", source, music + "/track.tak"}) &&
                run({std::string(KQ_BUILD_DIR) + "/tools/tak-encode", music + "/track96.wav", music + "/track96.tak"});
    // The same DSD bits as a DSDIFF file (FFmpeg's input) and raw (the plain
    // area's); the float source at the DSD rate is large, so it goes at once.
    const std::string tools = std::string(KQ_BUILD_DIR) + "/tools/";
    const std::string dsd_source = music + "/dsd.f32";
    made = made &&
           run({"sox", "-D", "-r", "2822400", "-n", "-c", "2", "-t", "f32", dsd_source, "synth", length, "sine", "440",
                "sine", "1000", "vol", "0.5"}) &&
           run({tools + "dsd-write", "-f", "dff", dsd_source, music + "/track.dff"}) &&
           run({tools + "dsd-write", "-f", "raw", dsd_source, music + "/dsd.raw"});
    std::remove(dsd_source.c_str());
    made = made && run({tools + "sacd-image", "-d", music + "/dsd.raw", music + "/track.iso"}) &&
           run({tools + "dst-encode", "-F", "frames", music + "/track.dff", music + "/dst.frames"}) &&
           run({tools + "sacd-image", "-f", music + "/dst.frames", music + "/track.dst.iso"});
    std::remove((music + "/dsd.raw").c_str());
    std::remove((music + "/dst.frames").c_str());
    if (!made) {
        std::fprintf(stderr,
                     "bench_graph_decode: sox, flac, lame, ffmpeg, wavpack and tools/tak-encode, dsd-write, sacd-image, "
                     "dst-encode are needed\n");
        return 1;
    }

    // decoder: the FFmpeg decoder the codec kit opens by name (null: by codec id).
    // peer: the file FFmpeg decodes where it cannot read the graph's (null: the same).
    struct Row {
        const char* what;
        const char* file;
        const char* decoder;
        const char* peer = nullptr;
        const char* peer_file() const { return peer != nullptr ? peer : file; }
    } rows[] = {
        {"FLAC 16-bit/44.1 kHz", "track.flac", nullptr},
        {"MP3 VBR", "track.mp3", "mp3"},
        {"AAC in M4A", "track.m4a", "aac"},
        {"WAV 16-bit/44.1 kHz", "source.wav", nullptr},
        {"WAV 24-bit/96 kHz", "track96.wav", nullptr},
        {"AIFF 16-bit/44.1 kHz", "track.aiff", nullptr},
        {"AIFF 24-bit/96 kHz", "track96.aiff", nullptr},
        {"ALAC 16-bit/44.1 kHz", "track.alac.m4a", nullptr},
        {"ALAC 24-bit/96 kHz", "track96.alac.m4a", nullptr},
        {"WavPack 16-bit/44.1 kHz", "track.wv", nullptr},
        {"WavPack 24-bit/96 kHz", "track96.wv", nullptr},
        {"TTA 16-bit/44.1 kHz", "track.tta", nullptr},
        {"TTA 24-bit/96 kHz", "track96.tta", nullptr},
        {"TAK 16-bit/44.1 kHz", "track.tak", nullptr},
        {"TAK 24-bit/96 kHz", "track96.tak", nullptr},
        {"ISO plain DSD64", "track.iso", nullptr, "track.dff"},
        {"ISO DST DSD64", "track.dst.iso", nullptr, "track.dff"},
    };
    audio_dec_omx_init();
    std::printf("%d s of audio per file, %d runs; seconds, median (minimum)\n", seconds, runs);
    std::printf("%-22s %-17s %-17s %-17s %-17s %s\n", "file", "direct CPU", "graph CPU", "direct wall", "graph wall",
                "graph / direct CPU");
    int failures = 0;
    std::vector<Timed> timed;
    {
        NullOutput output;
        for (const Row& row : rows) {
            if (only != nullptr && !listed(only, row.file))
                continue;
            std::vector<Cost> direct, graph, hand_offs, paced;
            bool failed = false;
            for (int r = 0; r < runs && !failed; ++r) {
                Cost d = direct_cost(music + "/" + row.peer_file(), row.decoder);
                Cost g = graph_cost(output, std::string("/nand2/") + row.file);
                // Right after, so that all see the same load of the host: the
                // hand-offs empty, then with the filter working per buffer what
                // the direct decode took per buffer.
                handoff::Result h = handoff::run(g.buffers);
                long work_ns = g.buffers > 0 ? static_cast<long>(d.cpu / static_cast<double>(g.buffers) * 1e9) : 0;
                handoff::Result p = handoff::run(g.buffers, work_ns);
                failed = d.cpu <= 0 || g.cpu <= 0;
                direct.push_back(d);
                graph.push_back(g);
                hand_offs.push_back({h.cpu, h.wall, h.buffers, h.switches});
                paced.push_back({p.cpu, p.wall, p.buffers, p.switches});
            }
            if (failed) {
                std::printf("%-22s failed\n", row.what);
                failures++;
                continue;
            }
            Summary d = summarise(direct);
            Summary g = summarise(graph);
            std::printf("%-22s %7.3f (%7.3f) %7.3f (%7.3f) %7.3f (%7.3f) %7.3f (%7.3f) %6.2f\n", row.what,
                        d.cpu_median, d.cpu_min, g.cpu_median, g.cpu_min, d.wall_median, d.wall_min, g.wall_median,
                        g.wall_min, g.cpu_median / d.cpu_median);
            timed.push_back({row.what, d.cpu_median, g.cpu_median, graph.back().buffers, hand_offs, paced, graph});
        }
    }
    audio_dec_omx_deinit();
    std::printf("ratio: graph / direct decode, 1.00 = no framework cost; above 1.00 the graph spends more\n");
    handoff_table(timed, runs);
    if (only != nullptr) {
        bench_run({"rm", "-rf", root});
        return failures == 0 ? 0 : 1;
    }

    wavpack_library_table(music, runs);
    tta_tak_reader_table(music, runs);

    // Whole processes, start-up included.
    std::string play = std::string(KQ_BUILD_DIR) + "/tools/play";
    std::string config = std::string("/usr/share/alsa/alsa.conf:") + KQ_BUILD_DIR + "/alsa/kqout-unpaced.conf";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    std::printf("\nwhole processes, %d runs; CPU seconds, median (minimum)\n", runs);
    std::printf("%-22s %-17s %-17s %s\n", "file", "play", "ffmpeg", "play / ffmpeg CPU");
    for (const Row& row : rows) {
        std::vector<Cost> player, peer;
        bool failed = false;
        for (int r = 0; r < runs && !failed; ++r) {
            Cost p = process_cost({play, std::string("/nand2/") + row.file});
            Cost f = process_cost(
                {"ffmpeg", "-nostdin", "-v", "quiet", "-i", music + "/" + row.peer_file(), "-f", "null", "-"});
            std::remove((root + "/capture/kqout.raw").c_str());
            failed = p.cpu < 0 || f.cpu < 0;
            player.push_back(p);
            peer.push_back(f);
        }
        if (failed) {
            std::printf("%-22s failed\n", row.what);
            failures++;
            continue;
        }
        Summary p = summarise(player);
        Summary f = summarise(peer);
        std::printf("%-22s %7.3f (%7.3f) %7.3f (%7.3f) %6.2f\n", row.what, p.cpu_median, p.cpu_min, f.cpu_median,
                    f.cpu_min, p.cpu_median / f.cpu_median);
    }
    std::printf("ratio: play / ffmpeg, above 1.00 the player spends more CPU on the whole file\n");

    for (const Row& row : rows) {
        std::remove((music + "/" + row.file).c_str());
        std::remove((music + "/" + row.peer_file()).c_str());
    }
    // The player may leave its system folders and files under the root.
    bench_run({"rm", "-rf", root});
    return failures == 0 ? 0 : 1;
}
