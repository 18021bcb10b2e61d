/*
 * Presents the payload of Ogg pages as one continuous stream and reads Vorbis and FLAC metadata
 * from it. mdp_ogg_read_metadata puts a container on top of context->stream, so that the common
 * readers work unaware of pages; packet_walk then chooses a reader by the first byte of a packet.
 * Both sides share one mdp_ogg_page_state: reads and skips count page_left down and fetch the next
 * page header when it is 0, and mdp_ogg_stream_fseek_next_packet finds the end of a packet from
 * the same counters and the lacing values. Movement is forward only.
 */
#include "library/metadata/mdp_ogg.h"

#include "library/metadata/mdp_bytes.h"
#include "library/metadata/mdp_flac.h"
#include "library/metadata/mdp_metadata.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

mdp_ogg_page_state* as_state(void* handle) { return static_cast<mdp_ogg_page_state*>(handle); }

// 1, -10 when the header cannot be read, -12 when it is no page header.
int read_page_header(mdp_ogg_page_state* state)
{
    const uint32_t position = state->position;
    const mdp_stream_container below = state->below;
    // The two saved fields outlive the page: position runs on over all pages, and below is needed
    // to read the next one. The rest starts at 0, so after a failure no payload of the former page
    // seems to be left.
    std::memset(state, 0, sizeof *state);
    state->position = position;
    state->below = below;
    unsigned char header[27];
    if (below.read(header, 1, sizeof header, below.handle) != sizeof header)
        return MDP_RESULT_IO_ERROR;
    if (std::memcmp(header, "OggS", 4) != 0)
        return MDP_RESULT_INVALID_DATA;
    state->continued = header[5] & 1;
    state->first_page = (header[5] >> 1) & 1;
    state->last_page = (header[5] >> 2) & 1;
    state->segment_count = header[26];
    if (below.read(state->lacing, 1, state->segment_count, below.handle) != state->segment_count)
        return MDP_RESULT_IO_ERROR;
    // At most 255 segments of 255 bytes, so a page holds no more than 65025 bytes of payload.
    uint32_t size = 0;
    for (int i = 0; i < state->segment_count; ++i)
        size += state->lacing[i];
    state->page_size = size;
    state->page_left = size;
    return MDP_RESULT_SUCCESS;
}

// `count` payload bytes skipped in the current page (count <= page_left).
bool skip_in_page(mdp_ogg_page_state* state, uint32_t count)
{
    if (count == 0)
        return true;
    if (state->below.seek(state->below.handle, count, SEEK_CUR) != 0)
        return false;
    // Counts payload bytes only, without page headers, so it is not an offset in the file.
    state->position += count;
    state->page_left -= count;
    return true;
}

bool skip_forward(mdp_ogg_page_state* state, uint64_t count)
{
    while (count > 0) {
        // A page without payload leaves page_left at 0; the step is then 0 and the next round
        // reads another header.
        if (state->page_left == 0 && read_page_header(state) != MDP_RESULT_SUCCESS)
            return false;
        const uint32_t step = count < state->page_left ? static_cast<uint32_t>(count) : state->page_left;
        if (!skip_in_page(state, step))
            return false;
        count -= step;
    }
    return true;
}

// Skips whole segments of the current page from `segment` on, up to and
// including the first that ends a packet: 0 when one did, 1 when the page ran
// out inside the packet, -1 when the stream failed.
int skip_segments(mdp_ogg_page_state* state, int segment)
{
    for (int i = segment; i < state->segment_count; ++i) {
        if (!skip_in_page(state, state->lacing[i]))
            return -1;
        // A lacing value below 255 ends a packet: 600 bytes are laced as 255, 255, 90, and 510
        // bytes as 255, 255, 0.
        if (state->lacing[i] < 255)
            return 0;
    }
    return 1;
}

}  // namespace

size_t mdp_ogg_stream_fread(void* buffer, size_t size, size_t count, void* handle)
{
    mdp_ogg_page_state* state = as_state(handle);
    // Only a size of 1 is served. The read is all or nothing: a failure returns 0 even though
    // position may have moved past bytes already copied.
    if (size != 1 || state == nullptr || buffer == nullptr)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (state->page_left == 0 && read_page_header(state) != MDP_RESULT_SUCCESS)
            return 0;
        size_t step = count - done < state->page_left ? count - done : state->page_left;
        if (state->below.read(out + done, 1, step, state->below.handle) != step)
            return 0;
        state->position += static_cast<uint32_t>(step);
        state->page_left -= static_cast<uint32_t>(step);
        done += step;
    }
    return count;
}

int mdp_ogg_stream_fseek(void* handle, int64_t offset, int whence)
{
    mdp_ogg_page_state* state = as_state(handle);
    if (state == nullptr)
        return -1;
    // Pages can only be walked forward.
    switch (whence) {
    case SEEK_CUR:
        if (offset < 0)
            return -1;
        return skip_forward(state, static_cast<uint64_t>(offset)) ? 0 : -1;
    case SEEK_SET:
        // Both numbers count payload bytes. A target behind the current position fails, and one
        // equal to it is a skip of 0 bytes.
        if (offset < static_cast<int64_t>(state->position))
            return -1;
        return skip_forward(state, static_cast<uint64_t>(offset) - state->position) ? 0 : -1;
    default:
        return -1;
    }
}

int64_t mdp_ogg_stream_ftell(void* handle)
{
    mdp_ogg_page_state* state = as_state(handle);
    return state != nullptr ? static_cast<int64_t>(state->position) : -1;
}

int mdp_ogg_stream_fclose(void* handle)
{
    mdp_ogg_page_state* state = as_state(handle);
    if (state == nullptr)
        return -1;
    // Closing this container closes the layer below it as well, then releases the state.
    int result = state->below.close(state->below.handle);
    std::free(state);
    return result;
}

int mdp_ogg_stream_fseek_next_packet(mdp_ogg_page_state* state)
{
    if (state == nullptr)
        return -1;
    int r = 1;  // as skip_segments answers: the packet goes on past this page
    const uint32_t at = state->page_size - state->page_left;
    if (state->page_left != 0 && at == 0) {
        // Nothing of this page read yet: a packet starts here unless the page continues one.
        if (!state->continued)
            return 0;
        r = skip_segments(state, 0);
    } else if (state->page_left != 0) {
        // The segment holding the last byte read: its rest, then on.
        uint32_t end = 0;
        int segment = 0;
        // Finds the segment with the last byte read. With lacing 30, 255, 10 and 23 bytes used,
        // segment 0 ends at 30: 7 bytes are skipped, and as 30 is below 255 the next packet starts
        // there. The >= matters when exactly 30 bytes are used: the finished segment still counts
        // as the current one, so the following packet is not skipped.
        for (; segment < state->segment_count; ++segment) {
            end += state->lacing[segment];
            if (end >= at)
                break;
        }
        if (segment == state->segment_count)
            return -1;
        if (!skip_in_page(state, end - at))
            return -1;
        if (state->lacing[segment] < 255)
            return 0;
        r = skip_segments(state, segment + 1);
    }
    // The page ran out inside the packet: it goes on in continued pages.
    while (r == 1) {
        // Also reached directly when the current page was used up. If the new page continues
        // nothing, the packet ended with the former page and another starts here.
        if (read_page_header(state) != MDP_RESULT_SUCCESS)
            return -1;
        if (!state->continued)
            return 0;
        r = skip_segments(state, 0);
    }
    return r;
}

int mdp_ogg_stream_create(mdp_parse_context* context)
{
    mdp_stream_container* top = mdp_stream_get_last_container(context->stream);
    if (top == nullptr)
        return MDP_RESULT_FAILURE;
    auto* state = static_cast<mdp_ogg_page_state*>(std::calloc(1, sizeof(mdp_ogg_page_state)));
    if (state == nullptr)
        return MDP_RESULT_NO_MEMORY;
    // Copied before the new container is added, since afterwards the top of the stream is this
    // container itself and no longer the layer it has to read from.
    state->below = *top;
    mdp_stream_container ogg = {};
    ogg.kind = 3;
    ogg.handle = state;
    ogg.read = mdp_ogg_stream_fread;
    ogg.seek = mdp_ogg_stream_fseek;
    ogg.tell = mdp_ogg_stream_ftell;
    ogg.close = mdp_ogg_stream_fclose;
    if (mdp_stream_add_container(context->stream, &ogg) != 1) {
        // A container that was not added will not be closed through the stream, so the state has
        // to be freed here.
        std::free(state);
        return MDP_RESULT_FAILURE;
    }
    return MDP_RESULT_SUCCESS;
}

namespace {

int read_identification(mdp_parse_context* context)
{
    if (!(context->flags & MDP_READ_PROPERTIES))
        return MDP_RESULT_SUCCESS;
    // The packet's first byte is already consumed, so b starts with the six letters "vorbis" and a
    // 4-byte version. That puts the channel count at 10, the rate at 11 and the nominal bit rate
    // at 19.
    unsigned char b[23];
    if (!mdp_read_exact(context->stream, b, sizeof b))
        return MDP_RESULT_IO_ERROR;
    mdp_audio_metadata* audio = context->metadata;
    audio->channels = b[10];
    audio->sampling_rate = mdp_le32(b + 11);
    audio->bit_rate = mdp_le32(b + 19);
    return MDP_RESULT_SUCCESS;
}

// Bytes a comment structure may take: what the file holds.
uint64_t comment_limit(mdp_parse_context* context) { return context->metadata->file_size; }

int packet_walk(mdp_parse_context* context, mdp_ogg_page_state* state)
{
    bool flac_blocks = false;
    for (;;) {
        if (state->last_page)
            return MDP_RESULT_SUCCESS;
        if (flac_blocks) {
            int last = 0;
            // Blocks are read back to back without a search for packet ends; the container joins
            // the pages underneath.
            int r = mdp_flac_read_metadata_block(context, 1, &last);
            if (r < 0)
                return r;
            if (last)
                return MDP_RESULT_SUCCESS;
            continue;
        }
        unsigned char kind;
        if (!mdp_read_exact(context->stream, &kind, 1))
            return MDP_RESULT_IO_ERROR;
        int r;
        if (kind == 1) {
            r = read_identification(context);
        } else if (kind == 3) {
            // The 6 bytes are the word "vorbis" behind the packet type.
            r = mdp_skip(context->stream, 6) ? mdp_vorbiscomment_read(context, comment_limit(context))
                                              : MDP_RESULT_IO_ERROR;
        } else if (kind == 0x7F) {
            int last = 0;
            // Passes "FLAC", two version bytes and a 2-byte count of header packets. The native
            // FLAC marker and the first metadata block follow in the same packet.
            r = mdp_skip(context->stream, 8) ? mdp_flac_read_header(context) : MDP_RESULT_IO_ERROR;
            if (r == MDP_RESULT_SUCCESS)
                r = mdp_flac_read_metadata_block(context, 1, &last);
            if (r >= 0 && last)
                return MDP_RESULT_SUCCESS;
            flac_blocks = r >= 0;
        } else if (kind == 'f' && state->first_page && state->segment_count == 1 && state->page_size == 4) {
            unsigned char rest[3];
            if (!mdp_read_exact(context->stream, rest, 3))
                return MDP_RESULT_IO_ERROR;
            if (std::memcmp(rest, "LaC", 3) != 0)
                return MDP_RESULT_NOTHING;
            // The older mapping: the metadata blocks follow the marker's page.
            flac_blocks = true;
            continue;
        } else {
            return MDP_RESULT_NOTHING;
        }
        if (r < 0)
            return r;
        if (mdp_ogg_stream_fseek_next_packet(state) != 0)
            return MDP_RESULT_IO_ERROR;
    }
}

}  // namespace

int mdp_ogg_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    mdp_audio_metadata* audio = context->metadata;
    // Nothing inside Ogg pages can be read in place.
    audio->picture_is_encoded = 1;
    int r = mdp_ogg_stream_create(context);
    if (r != MDP_RESULT_SUCCESS)
        return r;
    auto* state = static_cast<mdp_ogg_page_state*>(mdp_stream_get_last_container(context->stream)->handle);
    // Loaded by hand, because packet_walk looks at the page's flags before its first read. The
    // stream has to stand at the first byte of a page.
    r = read_page_header(state);
    if (r != MDP_RESULT_SUCCESS)
        return r;
    return packet_walk(context, state);
}
