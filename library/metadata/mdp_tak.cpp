/*
 * Fills the metadata from an APE tag; a failed tag read still returns success.
 */
#include "library/metadata/mdp_tak.h"

#include "library/metadata/mdp_apev2.h"
#include "library/metadata/mdp_metadata.h"

int mdp_tak_read_metadata(mdp_parse_context* context, int type)
{
    (void)type;
    mdp_apev2_read_tag(context);
    return MDP_RESULT_SUCCESS;
}
