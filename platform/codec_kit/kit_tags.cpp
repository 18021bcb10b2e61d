/*
 * Translates FFmpeg codec ids into the framework's codec tags through one constant table. A lookup
 * walks the rows from the top and returns the tag of the first match, so an id needs just one row.
 * Several ids may share a tag, as AAC and its LATM form do, so a tag can't be turned back into a
 * single id.
 */
#include "platform/codec_kit/kit_tags.h"

#include "common_api/cdk/src/container/audio/cdk.h"

namespace kit {

namespace {

struct TagRow {
    AVCodecID codec;
    int tag;
};
// The PCM rows keep byte order apart but not sample width: 8, 16 and 24 bits share a tag, so a
// caller needs the width from elsewhere.
constexpr TagRow kTags[] = {
    {.codec = AV_CODEC_ID_AAC, .tag = CDK_TAG_AAC},
    {.codec = AV_CODEC_ID_AAC_LATM, .tag = CDK_TAG_AAC},
    {.codec = AV_CODEC_ID_MP3, .tag = CDK_TAG_MP3},
    {.codec = AV_CODEC_ID_MP2, .tag = CDK_TAG_MP2},
    {.codec = AV_CODEC_ID_MP1, .tag = CDK_TAG_MP1},
    {.codec = AV_CODEC_ID_AMR_NB, .tag = CDK_TAG_AMR_NB},
    {.codec = AV_CODEC_ID_QCELP, .tag = CDK_TAG_QCELP},
    {.codec = AV_CODEC_ID_EVRC, .tag = CDK_TAG_EVRC},
    {.codec = AV_CODEC_ID_WMAV1, .tag = CDK_TAG_WMA_V1},
    {.codec = AV_CODEC_ID_WMAV2, .tag = CDK_TAG_WMA_V2},
    {.codec = AV_CODEC_ID_WMAPRO, .tag = CDK_TAG_WMA_PRO},
    {.codec = AV_CODEC_ID_WMALOSSLESS, .tag = CDK_TAG_WMA_LOSSLESS},
    {.codec = AV_CODEC_ID_WMAVOICE, .tag = CDK_TAG_WMA_VOICE},
    {.codec = AV_CODEC_ID_VORBIS, .tag = CDK_TAG_VORBIS},
    {.codec = AV_CODEC_ID_FLAC, .tag = CDK_TAG_FLAC},
    {.codec = AV_CODEC_ID_ALAC, .tag = cdk_fourcc("alac")},
    {.codec = AV_CODEC_ID_APE, .tag = CDK_TAG_APE},
    {.codec = AV_CODEC_ID_PCM_S16LE, .tag = CDK_TAG_PCM},
    {.codec = AV_CODEC_ID_PCM_U8, .tag = CDK_TAG_PCM},
    {.codec = AV_CODEC_ID_PCM_S24LE, .tag = CDK_TAG_PCM},
    {.codec = AV_CODEC_ID_PCM_S16BE, .tag = CDK_TAG_PCM_BE},
    {.codec = AV_CODEC_ID_PCM_S24BE, .tag = CDK_TAG_PCM_BE},
    {.codec = AV_CODEC_ID_PCM_ALAW, .tag = CDK_TAG_ALAW},
    {.codec = AV_CODEC_ID_PCM_MULAW, .tag = CDK_TAG_MULAW},
    {.codec = AV_CODEC_ID_ADPCM_MS, .tag = CDK_TAG_MS_ADPCM},
    {.codec = AV_CODEC_ID_ADPCM_IMA_WAV, .tag = CDK_TAG_IMA_ADPCM},
    {.codec = AV_CODEC_ID_ADPCM_IMA_QT, .tag = CDK_TAG_QT_IMA_ADPCM},
};

}  // namespace

int codec_tag_of(AVCodecID id)
{
    for (const TagRow& row : kTags)
        if (row.codec == id)
            return row.tag;
    // A new coding stays without a tag until it gets a row.
    return 0;
}

}  // namespace kit
