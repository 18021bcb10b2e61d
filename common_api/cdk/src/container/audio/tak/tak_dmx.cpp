#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
int KQ_TAK_DMX(int, void** handle, void*, void*) { if (handle) *handle = nullptr; return -3; }
