// Interim track graph: the content types are known, but no graph is ever
// built, so every open fails as an unsupported file.
#include "playback/audio_dec_omx.h"

#include "system/interim_calls.h"

// Match on the code, not the position: 14 is absent, so from DSF on each row sits one place below
// its code (DSF, 15, is at index 14). Names are not unique either: M4A is both 8 and 19, MP4 both
// 9 and 20.
const AudioContentCodecRow AudioContentCodecSeperate[] = {
    {0, "NONE"}, {1, "MP3"},  {2, "WAV"},  {3, "ASF"},  {4, "WMA"},   {5, "OGG"},  {6, "AAC"},  {7, "3GP"},
    {8, "M4A"},  {9, "MP4"},  {10, "MP2"}, {11, "APE"}, {12, "FLAC"}, {13, "RA"},  {15, "DSF"}, {16, "DFF"},
    {17, "ISO"}, {18, "AIFF"}, {19, "M4A"}, {20, "MP4"}, {21, "TTA"},  {22, "TAK"}, {23, "WV"},
};
const int AudioContentCodecSeperate_count = sizeof AudioContentCodecSeperate / sizeof AudioContentCodecSeperate[0];

int audio_dec_omx_init(void) { return 0; }
void audio_dec_omx_deinit(void) {}
// Refuses every path with -1, null included; the substitute text keeps a null pointer away from
// %s.
int audio_dec_omx_set_filepath(const char* path)
{
    interim_call("audio_dec_omx_set_filepath", "%s", path ? path : "(null)");
    return -1;
}
// The type is not kept, so it has no effect on a later open.
void audio_dec_omx_set_codec(int content_type) { interim_call("audio_dec_omx_set_codec", "%d", content_type); }
OMX_ERRORTYPE audio_dec_omx_open(void)
{
    interim_call("audio_dec_omx_open");
    return OMX_ErrorFormatNotDetected;
}
int audio_dec_omx_play(int) { return -1; }
int audio_dec_omx_seek(int, int) { return -1; }
int audio_dec_omx_pause(int) { return -1; }
int audio_dec_omx_resume(void) { return -1; }
// Stopping succeeds although play, seek, pause and resume fail, so a caller's cleanup sees no
// error.
int audio_dec_omx_stop(int) { return 0; }
int audio_dec_omx_get_content_info(const char*) { return 0; }
int audio_dec_omx_get_bitpersample(void) { return 0; }
unsigned int audio_dec_omx_get_frequency(void) { return 0; }
unsigned int audio_dec_omx_get_bitrate(void) { return 0; }
int audio_dec_omx_get_is_vbr(void) { return 0; }
// Zero is the answer for no open track, which always holds here because open never succeeds.
unsigned int audio_dec_omx_get_total_time(void) { return 0; }
unsigned int audio_dec_omx_get_audio_codec_fourID(void) { return 0; }
int audio_dec_omx_get_channel(void) { return 0; }
