// Inside the codec kit stand-in: ADIF streams, whose raw data blocks carry no
// lengths. A probing decoder finds where each block ends; the blocks are then
// handed out as ADTS frames like the other AAC framings.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "platform/codec_kit/kit_ffmpeg.h"
#include "platform/codec_kit/kit_frames.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kit {

class AdifReader {
public:
    bool open(const AudioDmxCallbacks& cb, FILE* file, int64_t start, int64_t end);
    const AacConfig& config() const { return config_; }
    int bitrate() const { return bitrate_; }
    int duration_ms() const;
    // The next raw data block as an ADTS frame; -1 at the end.
    int next_frame(std::vector<uint8_t>* frame);
    int frame_start_ms() const;
    bool at_end() const { return pos_ >= data_.size(); }
    int seek(int target_ms);

private:
    bool probe_ok(size_t offset, size_t length);
    int block_length(size_t offset);

    std::vector<uint8_t> data_;       // the stream behind the ADIF header
    std::vector<size_t> starts_;      // block positions found so far
    size_t pos_ = 0;
    size_t index_ = 0;                // index of the block at pos_
    size_t stamp_index_ = 0;          // block whose start time is reported
    AacConfig config_;
    int bitrate_ = 0;
    CodecPtr probe_;
    PacketPtr pkt_;
    FramePtr frame_;
};

}  // namespace kit
