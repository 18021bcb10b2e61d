// Interim piece: the reader is not built yet. Until it is, every file it is
// chosen for is refused as an unsupported format, and there is never an open
// stream for the other operations.
#include "common_api/cdk/src/container/audio/dsf_dmx.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "system/interim_calls.h"

std::atomic<int> dsdpcm_run_flag{0};

int KQ_DSF_DMX(int op, void** handle, void* a, void* b)
{
    interim_call("KQ_DSF_DMX", "%d", op);
    if (handle != nullptr)
        *handle = nullptr;
    return op == AUDIO_DMX_OPEN ? AUDIO_DMX_UNSUPPORTED : AUDIO_DMX_FAILURE;
}
