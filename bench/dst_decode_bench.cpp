// DST decoding speed on 30 s of stereo DSD64 coded by dst-encode: our decoder
// in one slot, then libavcodec's "dst" decoder (one thread) on the same
// preloaded frames, and its "dsd_msbf" decoder on the plain DSDIFF of the same
// DSD: the DSD-to-float step inside libavcodec's DST decoder, which ours does
// not do. Median of 7 runs each, as audio seconds per wall second; then ours
// with two slots on two threads, as the SACD reader runs them.
//
//   build/bench/bench_dst_decode [seconds]
//
// Ratios are times (lower is better for ours): ours / (dst - dsd_msbf) and
// ours / dst.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include "bench/spawn.h"
#include "common_api/cdk/src/container/audio/dst_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// par is null until load_packets fills it, and libav_decode reads it, so a stream must be loaded
// first.
struct Stream {
    std::vector<std::vector<uint8_t>> packets;
    AVCodecParameters* par = nullptr;
};

// The packets of the first audio stream of a file, in memory.
bool load_packets(const std::string& path, Stream& s)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    // Closes the input on the returns below. It is set up after the open because
    // avformat_open_input frees the context itself on failure.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams < 1)
        return false;
    // Closing the input frees its streams, so the parameters are copied to outlive this function.
    s.par = avcodec_parameters_alloc();
    avcodec_parameters_copy(s.par, fmt->streams[0]->codecpar);
    AVPacket* pkt = av_packet_alloc();
    // The bytes are copied into a vector before the packet's reference is dropped, which must
    // happen for packets of other streams too.
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0)
            s.packets.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return !s.packets.empty();
}

double seconds_of(const std::function<void()>& run)
{
    auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median7(const std::function<void()>& run)
{
    std::vector<double> t;
    for (int i = 0; i < 7; ++i)
        t.push_back(seconds_of(run));
    std::sort(t.begin(), t.end());
    // The middle of seven sorted times: a few slow runs do not pull it up as they would a mean.
    return t[3];
}

// One run uses a new context, so opening and closing the codec count in the time. The codec
// follows from the stream's parameters, which lets the same code serve dst and dsd_msbf.
void libav_decode(const Stream& s)
{
    const AVCodec* codec = avcodec_find_decoder(s.par->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, s.par);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        std::fprintf(stderr, "bench_dst_decode: libavcodec refused %s\n", codec ? codec->name : "?");
        std::exit(1);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const auto& p : s.packets) {
        // libavcodec wants padding after the packet data, which av_new_packet allocates and the
        // vectors lack. The copy is part of the measured time.
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::copy(p.begin(), p.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, frame) == 0)
                av_frame_unref(frame);
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

// Decodes frames first, first + step and so on: 0, 1 takes them all, 0, 2 the even ones and 1, 2
// the odd ones. out belongs to the call, so two threads on one handle pass separate buffers.
void ours(DstDecoderHandle* h, const std::vector<std::vector<uint8_t>>& frames, size_t first, size_t step, int slot)
{
    // 2822400 / 75 = 37632 bits per channel and frame, or 4704 bytes; two channels make 9408.
    std::vector<uint8_t> out(9408);
    for (size_t i = first; i < frames.size(); i += step) {
        uint8_t* p = out.data();
        int len = 0;
        dst_decoder_decode_mt_2(h, frames[i].data(), static_cast<int>(frames[i].size()), &p, &len, slot);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    av_log_set_level(AV_LOG_ERROR);
    const std::string dir = "/tmp/kq-dst-bench-" + std::to_string(getpid());
    const std::string f32 = dir + "/in.f32", plain = dir + "/plain.dff", dst = dir + "/dst.dff";
    bench_run({"mkdir", "-p", dir});
    const bool made =
        bench_run({"sox", "-r", "2822400", "-n", "-c", "2", "-t", "f32", f32, "synth", std::to_string(seconds), "sine",
                   "1000", "sine", "2500", "vol", "0.5"}) &&
        bench_run({std::string(KQ_BUILD_DIR) + "/tools/dsd-write", "-f", "dff", "-r", "2822400", f32, plain}, true) &&
        bench_run({std::string(KQ_BUILD_DIR) + "/tools/dst-encode", plain, dst}, true);
    Stream coded, raw;
    const bool loaded = made && load_packets(dst, coded) && load_packets(plain, raw);
    // The packets are in memory by now, so the files can go before timing starts; they also go
    // when a step failed.
    bench_run({"rm", "-rf", dir});
    if (!loaded) {
        std::fprintf(stderr, "bench_dst_decode: sox, build/tools/dsd-write and build/tools/dst-encode are needed\n");
        return 1;
    }
    // At 75 frames a second, 2250 packets are 30 s.
    const double audio = static_cast<double>(coded.packets.size()) / 75.0;

    DstDecoderHandle* h = nullptr;
    if (dst_decoder_create_mt(&h, 2) != 0 || dst_decoder_init_mt(h, 2, 2822400, 75) != 0)
        return 1;
    const double t_ours = median7([&] { ours(h, coded.packets, 0, 1, 0); });
    const double t_dst = median7([&] { libav_decode(coded); });
    const double t_msbf = median7([&] { libav_decode(raw); });
    // The join is inside the timed part, so the time includes starting the thread and runs until
    // the slower half is done.
    const double t_two = median7([&] {
        std::thread second([&] { ours(h, coded.packets, 1, 2, 1); });
        ours(h, coded.packets, 0, 2, 0);
        second.join();
    });
    dst_decoder_destroy_mt(h);

    std::printf("%zu frames (%.1f s of stereo DSD64), median of 7 runs\n", coded.packets.size(), audio);
    std::printf("ours, one slot            %8.1f x real time\n", audio / t_ours);
    std::printf("libavcodec dst, 1 thread  %8.1f x real time\n", audio / t_dst);
    std::printf("libavcodec dsd_msbf       %8.1f x real time\n", audio / t_msbf);
    std::printf("ours / (dst - dsd_msbf)   %8.3f\n", t_ours / (t_dst - t_msbf));
    std::printf("ours / dst                %8.3f\n", t_ours / t_dst);
    std::printf("ours, two slots, 2 threads %7.1f x real time\n", audio / t_two);
    return 0;
}
