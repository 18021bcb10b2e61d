// SACD disc image layout: recognition of an image by its Master TOC.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"

#include <cstdio>

// Master TOC of 2048-byte sector images, and of raw 2064-byte sector images.
constexpr long SACD_MTOC_OFFSET = 510L * 2048;
constexpr long SACD_MTOC_OFFSET_RAW = 510L * 2064 + 12;

// 1 when "SACDMTOC" stands at either place, else 0; reads through the init
// record's 32-bit seek and read. The file position is left where the last read ended.
int is_sacd_iso(const AudioDmxInit* init, FILE* file);
