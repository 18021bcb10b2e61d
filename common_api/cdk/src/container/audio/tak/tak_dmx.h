// TAK reader behind the per-format demuxer interface.
#pragma once

// Per-format demuxer entry (AudioDmxOpCode), reached through the audio container.
int KQ_TAK_DMX(int op, void** handle, void* a, void* b);
