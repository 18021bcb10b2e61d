// Inside the codec kit stand-in: cuts the APE demuxer's sliding byte window
// into whole frames for libavcodec, which decodes one frame per packet. Frame
// ends come from the demuxer's seek table; the stream end from its file size.
//
// The window is refilled from the file by as many bytes as the decoder took.
// A window that comes back short is the last call the decoder gets, so the
// feeder consumes only as much as keeps the next window full while output is
// still owed: the end of the file then stays inside a full window until every
// frame has been decoded and handed out.
#pragma once

#include "common_api/cdk/src/container/audio/ape_dmx.h"

#include <cstdint>
#include <vector>

namespace kit {

struct ApePacket {
    uint32_t frame;
    std::vector<uint8_t> bytes;  // block count and skip (32-bit little-endian), then the frame's bytes
};

class ApeFrameFeeder {
public:
    void set_layout(const ApeStreamLayout& layout);
    // Starts a call with the decoder's window; a leading seek header repositions.
    void begin(const uint8_t* data, int length);
    // The next frame whose bytes are all visible (taken or in the window).
    bool take_frame(ApePacket* packet);
    // True when this window is the last one the demuxer will deliver.
    bool last_window() const { return last_; }
    // True while frames remain that are not handed out.
    bool frames_left() const { return next_frame_ < layout_.total_frames && next_frame_ < entries_.size(); }
    // Ends the call: takes window bytes (`want_more`: as many as the rules allow,
    // else none) and answers the bytes of the window left unconsumed.
    int finish(bool want_more);
    void reset();

private:
    int64_t frame_start(uint32_t k) const;   // aligned start
    int64_t frame_end(uint32_t k) const;
    uint32_t frame_skip(uint32_t k) const;
    uint32_t frame_blocks(uint32_t k) const;
    bool copy_range(int64_t from, int64_t to, uint8_t* out) const;

    ApeStreamLayout layout_{};
    std::vector<uint32_t> entries_;
    int64_t cursor_ = 0;          // stream position of the window's first data byte
    std::vector<uint8_t> stash_;  // bytes taken from earlier windows
    int64_t stash_start_ = 0;
    const uint8_t* window_ = nullptr;
    int window_len_ = 0;
    int header_bytes_ = 0;
    bool last_ = false;
    uint32_t next_frame_ = 0;
};

}  // namespace kit
