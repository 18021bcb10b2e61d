// The whole decode path on one file, as the playback engine runs it:
// container detection, the container demuxer, cdk_adec_init and the decoder,
// through the demuxer and decoder components or, for a stream the framework
// decodes as APE, through the reader-decoder's window loop.
#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/test_media.h"

namespace {

const char* const kPath = "/nand2/fuzz.bin";

// The decoder the engine would choose: the stream's codec as its demuxer reports it.
int codec_of(const char* path)
{
    cdk_test_configure();
    int type = get_input_container_type(path);
    CdmxFunc dmx = SOC_CDK_GetDMXFunc(type);
    if (dmx == nullptr || type == CDK_CONTAINER_RIFF_OTHER)
        return CDK_CODEC_NONE;
    CdkCallbacks cb = cdk_test_callbacks();
    if (dmx(CDMX_OPEN, nullptr, const_cast<char*>(path), &cb) < 0)
        return CDK_CODEC_NONE;
    CDmxInfo info{};
    int codec = dmx(CDMX_STREAM_INFO, nullptr, nullptr, &info) < 0 ? CDK_CODEC_NONE : get_audio_codec_type(info.codec_tag);
    dmx(CDMX_CLOSE, nullptr, nullptr, nullptr);
    return codec;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    g_kq_wav_isFloat = 0;
    g_kq_wav_is32bitPCM = 0;
    // Enough frames for every decoder's start and its steady state; the
    // seeds are cut short anyway, and more frames only repeat the same paths.
    if (codec_of(kPath) == CDK_CODEC_APE)
        decode_track_reader(kPath, 40);
    else
        decode_track(kPath, 40);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Every audio file of the media cache, cut where it is long; the MP4 files
    // stay whole (their movie atom is at the end).
    std::vector<FuzzSeed> seeds;
    for (const std::string& name : test_media_names()) {
        if (name.rfind("video.", 0) == 0 && name != "video.mp4")
            continue;
        bool mp4 = name.size() > 4 && (name.compare(name.size() - 4, 4, ".m4a") == 0 || name == "video.mp4");
        seeds.push_back(fuzz_media_seed(name, mp4 ? 0 : 49152));
    }
    return seeds;
}
