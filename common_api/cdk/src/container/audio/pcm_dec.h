// The framework's own PCM decoders: the pass-through for readers that deliver
// 32-bit words, and the float / 32-bit WAV decoder in front of the kit's WAV
// decoder. Both deliver sign-extended 24-bit values in 32-bit words.
#pragma once

#include <atomic>

// Set by the WAV demuxer for IEEE-float and 32-bit integer files (reported as
// 24 bits); cleared by the playback engine before every open. The demuxer's
// thread writes them and the decode-process thread reads them.
extern std::atomic<int> g_kq_wav_isFloat;
extern std::atomic<int> g_kq_wav_is32bitPCM;

// gspfADecList slots 24..29.
int KQ_PCM24_DEC(int op, void** handle, void* a, void* b);
// gspfADecList slot 16; hands every other WAV coding to the kit's SOC_WAV_DEC.
int KQ_WAV_DEC_FLOAT(int op, void** handle, void* a, void* b);
