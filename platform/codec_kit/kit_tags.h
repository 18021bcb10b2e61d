// Inside the codec kit stand-in: the framework's codec tag of an FFmpeg codec.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace kit {

// The AudioCodecTag the kit reports for a coding; 0 for one without a tag.
int codec_tag_of(AVCodecID id);

}  // namespace kit
