// Until the album-art pseudo files reach the engine, the host declines every
// external JPEG, and the engine decodes the file itself. The last name asked
// for is kept for a look in the debugger.
#include "ui_bridge/host/flash_porting.h"

#include <cstdio>

namespace {

char last_name[256];

}  // namespace

int s3wa_extGetJpegSize(void*, const char* name, uint16_t*, uint16_t*)
{
    std::snprintf(last_name, sizeof last_name, "%s", name != nullptr ? name : "");
    return 0;
}

int s3wa_extDecodeJpeg(void*, const char* name, void*, int)
{
    std::snprintf(last_name, sizeof last_name, "%s", name != nullptr ? name : "");
    return 0;
}
