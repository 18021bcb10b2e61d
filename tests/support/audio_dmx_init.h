// The init block a test hands a container demuxer directly: a device path and
// the memory and file functions of the framework's callbacks.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"

AudioDmxInit audio_dmx_test_init(const char* path, const CdkCallbacks& cb);
