// Per-track component graph and content probe.
#pragma once

// Total time of the open track in ms; 0 when no track is open.
unsigned int audio_dec_omx_get_total_time(void);
