/*
 * Takes AAC metadata from the ID3v1 reader alone and returns its result.
 */
#include "library/metadata/mdp_aac.h"

#include "library/metadata/mdp_id3.h"

int mdp_aac_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    return mdp_id3_read_v1tag(context);
}
