// Drives the codec framework the way the components do, for tests: the
// platform callbacks, framework set-up, and a file demuxed and decoded through
// the dispatch tables (demuxer + decoder component path, or the reader-decoder
// path used for APE).
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstdint>
#include <string>
#include <vector>

// CdkCallbacks as the playback engine fills them (audio-decoder allocation set).
CdkCallbacks cdk_test_callbacks();
// SOC_CDK_PROC operations 0 and 103 with those callbacks (kept alive here).
void cdk_test_configure();

struct DecodedTrack {
    int container = -2;
    int open_result = -1;       // container demuxer open / stream info
    int init_result = -1;       // cdk_adec_init
    int codec_index = -4;
    CDmxInfo info{};
    std::string pcm;            // every decoded byte, in the decoder's layout
    int sample_rate = 0;        // last decoded format
    int channels = 0;
    int bits = 0;
    int frames = 0;             // frames demuxed
    int decode_errors = 0;
    std::vector<int> timestamps;
    int end_result = 0;         // what ended the demuxing
};

// Demuxes and decodes a whole file (a device path) through the framework, as
// the demuxer and decoder components do. `max_frames` bounds the work.
DecodedTrack decode_track(const std::string& path, int max_frames = 100000);
// The same through the reader-decoder's window loop (cdk_adec_decode).
DecodedTrack decode_track_reader(const std::string& path, int max_calls = 100000);
