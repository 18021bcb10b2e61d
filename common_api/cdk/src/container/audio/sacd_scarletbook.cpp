#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"

#include <cstring>

namespace {

bool master_toc_at(const AudioDmxInit* init, FILE* file, long offset)
{
    char sig[8];
    // The seek result does not matter: a failed seek makes the read fail too.
    init->cb.fseek_fn(file, static_cast<int32_t>(offset), SEEK_SET);
    return init->cb.fread_fn(sig, 1, sizeof sig, file) == sizeof sig && std::memcmp(sig, "SACDMTOC", 8) == 0;
}

}  // namespace

int is_sacd_iso(const AudioDmxInit* init, FILE* file)
{
    if (init == nullptr || file == nullptr || init->cb.fseek_fn == nullptr || init->cb.fread_fn == nullptr)
        return 0;
    if (master_toc_at(init, file, SACD_MTOC_OFFSET))
        return 1;
    return master_toc_at(init, file, SACD_MTOC_OFFSET_RAW) ? 1 : 0;
}
