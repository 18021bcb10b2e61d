// Inside the codec kit stand-in: the LATM parser behind latm_parser_*, also used
// by the AAC stream demuxer to turn LOAS frames into ADTS frames.
#pragma once

#include "platform/codec_kit/kit_frames.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

class LatmParser {
public:
    // With a StreamMuxConfig the input is raw AudioMuxElements, one per call.
    LatmParser(const uint8_t* config, int config_len, int* rate, int* channels);
    bool valid() const { return valid_; }
    // Takes the data; hands out every frame completed by it, back to back,
    // valid until the next call.
    int feed(const uint8_t* data, int length, const uint8_t** frame, int* frame_length);
    bool transport_stream() const { return transport_; }
    bool bsac() const { return bsac_; }
    const AacConfig& config() const { return config_; }
    bool has_config() const { return have_config_; }

private:
    bool read_stream_mux_config(BitReader& br);
    int read_mux_element(const uint8_t* data, size_t size, bool config_present);

    int* rate_out_;
    int* channels_out_;
    bool valid_ = true;
    bool raw_mode_ = false;
    bool transport_ = false;
    bool have_config_ = false;
    bool bsac_ = false;
    AacConfig config_;
    int sub_frames_ = 1;
    int frame_length_type_ = 0;
    int fixed_frame_bytes_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> out_;
};

}  // namespace kit
