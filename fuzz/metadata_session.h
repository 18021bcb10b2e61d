// The metadata reader's session on a fuzz input, as every metadata target
// drives it: the file at device_path read as the cache with picture bytes
// (0x1D7 and extra_flags), as the tag scan (0x157) after the record is
// cleared, and through the cache after a clear.
#pragma once

#include <cstdint>

void fuzz_metadata_session(const char* device_path, uint32_t extra_flags = 0);
