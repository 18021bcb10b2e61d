// The one tag source of the lossless formats: an ID3v2 tag at the start, else
// an APE tag at the end, else an ID3v1 tag at the end.
#pragma once

#include "library/metadata/mdp_apev2.h"
#include "library/metadata/mdp_id3.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"

#include <cstdint>
#include <cstdio>

struct mdp_tag_search {
    int id3v2;        // mdp_id3_read_v2tag's result (2: a tag)
    int ape;          // mdp_apev2_read_tag's result, when looked for
    int id3v1;        // mdp_id3_read_v1tag's result, when looked for
    int64_t tag_end;  // where the audio header stands: behind the ID3v2 tag, else 0
    bool found;
};

inline mdp_tag_search mdp_read_first_tag(mdp_parse_context* context)
{
    mdp_tag_search search = {};
    mdp_id3v2_state id3 = {};
    context->id3v2_state = &id3;
    search.id3v2 = mdp_stream_fseek(context->stream, 0, SEEK_SET) == 0 ? mdp_id3_read_v2tag(context) : MDP_RESULT_IO_ERROR;
    if (search.id3v2 == 2) {
        search.found = true;
        search.tag_end = id3.tag_size;
    } else {
        search.ape = mdp_apev2_read_tag(context);
        if (search.ape == MDP_RESULT_SUCCESS) {
            search.found = true;
        } else {
            search.id3v1 = mdp_id3_read_v1tag(context);
            search.found = search.id3v1 == MDP_RESULT_SUCCESS;
        }
    }
    context->id3v2_state = nullptr;
    return search;
}
