// The gapless PCM queue between the decoders and the output thread, and the
// output-stage controls reached through it.
#pragma once

// Cut silence between tracks (flag nonzero); returns the stored flag.
int KQ_GAPLESS_SET_USE_SILENCE_DELETION(int flag);
// Optical-output detection: 0 on, 1 off; the control request's result or -1.
int KQ_GAPLESS_SET_SPDIF_DETECT_DISABLE(int value);
