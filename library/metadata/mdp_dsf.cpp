/*
 * Finds the ID3v2 tag of a DSF file through the pointer in its leading 28-byte chunk and hands the
 * stream to the ID3 reader.
 */
#include "library/metadata/mdp_dsf.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"

#include <cstring>

int mdp_dsf_read_metadta(mdp_parse_context* context, int type)
{
    (void)type;
    unsigned char chunk[28];
    if (mdp_stream_fseek(context->stream, 0, SEEK_SET) != 0 || !mdp_read_exact(context->stream, chunk, sizeof chunk))
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(chunk, "DSD ", 4) != 0 || mdp_le64(chunk + 4) != 28)
        return MDP_RESULT_INVALID_DATA;
    const uint64_t pointer = mdp_le64(chunk + 20);
    mdp_audio_metadata* audio = context->metadata;
    if (pointer == 0 || pointer < 28 || (audio->file_size != 0xFFFFFFFFu && pointer >= audio->file_size))
        return MDP_RESULT_SUCCESS;  // no tag
    // The stream already stands 28 bytes in, so a pointer of 100 skips 72.
    if (!mdp_skip(context->stream, pointer - 28))
        return MDP_RESULT_IO_ERROR;
    // Pictures of a tag this far into the file are used from memory only.
    if (pointer > 0x1000001B)
        audio->picture_is_encoded = 1;
    mdp_id3v2_state id3 = {};
    // The state is local, so the context must drop its address before the return; the reader gives
    // -5 without one.
    context->id3v2_state = &id3;
    int r = mdp_id3_read_v2tag(context);
    context->id3v2_state = nullptr;
    return r;
}
