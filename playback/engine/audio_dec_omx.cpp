/*
 * Plays one audio file at a time through a chain of OpenMAX IL components. Opening probes the file
 * for a content type, picks a demuxer graph or a reader-decoder graph from it, loads and tunnels
 * the components and brings them to Idle; playing, pausing, seeking and stopping are then state
 * changes of that chain. The graph operations share one record and hold the graph lock, while
 * component threads fill in the format and post one semaphore per component to end the waits. The
 * order needed is init, file path, open, play, then pause, resume or seek, and stop before the
 * next open.
 */
#include "playback/engine/audio_dec_omx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_alsasink_component.h"
#include "omx/omx_base_component.h"
#include "omx/omx_cdkadec_component.h"
#include "omx/omx_cdkadmx_component.h"
#include "omx/omx_cdkareaddec_component.h"
#include "playback/output/alsa_output.h"
#include "playback/output/analog_output.h"
#include "playback/engine/audio_dec_process.h"
#include "playback/output/gapless_output.h"
#include "playback/output/gapless_queue.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/lock_holder.h"
#include "system/hal/hal_headphone.h"
#include "system/base/path_size.h"
#include "system/settings/setting.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// Search this table by type, not by position: there is no row for 14, so index 14 holds type 15.
// The texts are not unique either, since 8 and 19 both read M4A and 9 and 20 both read MP4.
const AudioContentCodecRow AudioContentCodecSeperate[] = {
    {.type = 0, .text = "NONE"},  {.type = 1, .text = "MP3"},   {.type = 2, .text = "WAV"},
    {.type = 3, .text = "ASF"},   {.type = 4, .text = "WMA"},   {.type = 5, .text = "OGG"},
    {.type = 6, .text = "AAC"},   {.type = 7, .text = "3GP"},   {.type = 8, .text = "M4A"},
    {.type = 9, .text = "MP4"},   {.type = 10, .text = "MP2"},  {.type = 11, .text = "APE"},
    {.type = 12, .text = "FLAC"}, {.type = 13, .text = "RA"},   {.type = 15, .text = "DSF"},
    {.type = 16, .text = "DFF"},  {.type = 17, .text = "ISO"},  {.type = 18, .text = "AIFF"},
    {.type = 19, .text = "M4A"},  {.type = 20, .text = "MP4"},  {.type = 21, .text = "TTA"},
    {.type = 22, .text = "TAK"},  {.type = 23, .text = "WV"},
};
const int AudioContentCodecSeperate_count = sizeof AudioContentCodecSeperate / sizeof AudioContentCodecSeperate[0];

namespace {

// Written only by audio_dec_omx_set_hooks, before any graph runs.
audio_dec_omx_hooks hooks{};

// Graph kinds: demuxer, decoder and sink; reader-decoder and sink; none.
constexpr int kGraphDemuxer = 1;
constexpr int kGraphReaderDecoder = 0;
// Negative because 0 is already a real kind, so a kind must be compared with these constants and
// not tested for truth.
constexpr int kGraphNone = -1;

// Both ends of the range belong to the row.
struct GraphKindRow {
    int first_type;
    int last_type;
    int kind;
};
// The ranges must not overlap, since the first match wins. Type 14 lies in no range and gets the
// same answer as the rows that say kGraphNone.
constexpr GraphKindRow kGraphKinds[] = {
    {.first_type = 1, .last_type = 10, .kind = kGraphDemuxer},
    {.first_type = 11, .last_type = 11, .kind = kGraphReaderDecoder},
    {.first_type = 12, .last_type = 13, .kind = kGraphDemuxer},
    {.first_type = 15, .last_type = 15, .kind = kGraphDemuxer},
    {.first_type = 16, .last_type = 17, .kind = kGraphNone},
    {.first_type = 18, .last_type = 19, .kind = kGraphDemuxer},
    {.first_type = 20, .last_type = 20, .kind = kGraphNone},
    {.first_type = 21, .last_type = 23, .kind = kGraphDemuxer},
};

// For example, 11 matches the second row and gives the reader-decoder graph, while 0, 14 and 24
// match nothing and fall through to kGraphNone.
int graph_kind_of(int content_type)
{
    for (const GraphKindRow& row : kGraphKinds)
        if (content_type >= row.first_type && content_type <= row.last_type)
            return row.kind;
    return kGraphNone;
}

// Content type by CdkCodecIndex; every index not listed is refused (0).
struct ContentByCodecRow {
    int codec_index;
    int content_type;
};
// Two codec indexes may share a content type: 12 and 17 both give 13. The mapping therefore cannot
// be turned round to find the codec.
constexpr ContentByCodecRow kContentByCodec[] = {
    {.codec_index = 0, .content_type = 6},   {.codec_index = 1, .content_type = 1},
    {.codec_index = 5, .content_type = 10},  {.codec_index = 9, .content_type = 4},
    {.codec_index = 11, .content_type = 12}, {.codec_index = 12, .content_type = 13},
    {.codec_index = 15, .content_type = 11}, {.codec_index = 16, .content_type = 2},
    {.codec_index = 17, .content_type = 13}, {.codec_index = 18, .content_type = 5},
    {.codec_index = 24, .content_type = 15}, {.codec_index = 25, .content_type = 18},
    {.codec_index = 26, .content_type = 19}, {.codec_index = 27, .content_type = 21},
    {.codec_index = 28, .content_type = 22}, {.codec_index = 29, .content_type = 23},
};

// Index 1 gives 1 and index 15 gives 11, while index 2 has no row and gives 0, which probe_content
// treats as an unsupported file.
int content_of_codec(int codec_index)
{
    for (const ContentByCodecRow& row : kContentByCodec)
        if (row.codec_index == codec_index)
            return row.content_type;
    return 0;
}

// Component tables; roles 1 demuxer, 2 reader-decoder, 3 decoder, 4 sink.
enum ComponentRole { kRoleDemuxer = 1, kRoleReaderDecoder = 2, kRoleDecoder = 3, kRoleSink = 4 };
// The init function fills in a handle that the caller has allocated and zeroed; the role decides
// the slot and the callback table.
struct ComponentRow {
    int role;
    OMX_ERRORTYPE (*init)(OMX_COMPONENTTYPE* handle);
};
// The row with a null init ends the table: load_components has no count and stops there. The rows
// are also the order of loading.
constexpr ComponentRow AUDIO_DEC_Components[] = {
    {.role = kRoleDemuxer, .init = omx_cdkadmx_component_Init},
    {.role = kRoleDecoder, .init = omx_cdkadec_component_Init},
    {.role = kRoleSink, .init = omx_alsasink_component_Init},
    {.role = 0, .init = nullptr},
};
constexpr ComponentRow AUDIO_READER_DEC_Components[] = {
    {.role = kRoleReaderDecoder, .init = omx_cdkareaddec_component_Init},
    {.role = kRoleSink, .init = omx_alsasink_component_Init},
    {.role = 0, .init = nullptr},
};

// Slots of the three components; the reader-decoder takes the decoder's.
enum Slot { kParser = 0, kDecoder = 1, kSink = 2, kSlots = 3 };
// Indexed by slot, so the order must follow the Slot enum; used in log notes only.
const char* const kHandleNames[kSlots] = {"audio_parserhandle", "audio_dechandle", "audio_sinkhandle"};

// What this code has last asked of the graph as a whole. It is kept beside the components' own
// states, which are asked for with OMX_GetState where the real state matters, as in seeking and
// stopping.
enum GraphState { kNoGraph = 0, kLoaded = 1, kIdle = 2, kExecuting = 3, kPaused = 4 };

// 2 MiB, the room offered to the demuxer for one frame of the trial read.
constexpr OMX_U32 kProbeBufferBytes = 2097152;
constexpr int kContentWma = 4;
constexpr int kContentOgg = 5;
constexpr int kContentAlac = 19;
constexpr int kContentWavPack = 23;
constexpr int kOutputOptical = 2;

// Fields that component threads write or lock-free getters read are atomic. The plain ones are set
// under the graph lock before the components that use them run.
struct Audio_Dec_OMX_AppPriv_t {
    tsem* sem[kSlots];  // one unit per completed command of that component
    OMX_COMPONENTTYPE* handle[kSlots];
    void* cdk_handle;
    // Passed on by address to the codec framework and the demuxers, so it is kept in the
    // long-lived record and not on a stack.
    CdkCallbacks callbacks;
    // An empty path means that no file is set, and opening then fails.
    char path[KQ_PATH_BYTES];
    std::atomic<int> content_type;
    std::atomic<int> codec_index;
    std::atomic<int> codec_tag;
    std::atomic<int> bits_per_sample;
    std::atomic<int> sample_rate;
    std::atomic<int> bitrate;
    std::atomic<int> vbr;
    std::atomic<int> channels;
    // Same unit as the millisecond positions given to play and seek, which are compared with it
    // directly.
    std::atomic<unsigned int> total_time;
    // 1 if the stream may be repositioned; seek and a start position other than 0 are ignored
    // otherwise.
    std::atomic<int> seekable;
    std::atomic<int> graph_state;
    // Handed to the decoder each time a graph is opened; init sets it to 0.
    int extra_mode;
    // Latch for the end of the stream: the first end event sets it and later ones are dropped
    // until play, open or a seek that clears the queue resets it.
    std::atomic<int> eos_handled;
    // 1 from the moment the graph is Idle until play. An end of stream seen in that time may
    // report an error but does not end the track.
    std::atomic<int> opening;
    int kind;
    // Completions the graph waits for, and the failure a command reported
    // instead of its completion (an error event): without it a refused
    // command would leave its waiter waiting for ever.
    std::atomic<int> awaiting[kSlots];
    // 0 stands for no failure; wait_completion takes the value out, so it belongs to one wait.
    std::atomic<OMX_U32> failure[kSlots];
};

// The record lives as long as the process: the plain getters read it from
// any thread without a lock, also while the music module shuts down.
Audio_Dec_OMX_AppPriv_t g_record;
// Null before init and after deinit; the functions that need the record take null as "not
// initialised".
std::atomic<Audio_Dec_OMX_AppPriv_t*> Audio_Dec_OMX_AppPriv{nullptr};
// Set by a pause with flag 1 and consumed by the next resume, which then waits longer before it
// unmutes.
std::atomic<int> resume_after_pended_pause{0};

// The graph lock: held around every operation that uses the components, so
// that no thread uses a component another thread is freeing. The component
// event handlers never take it: the holder waits for their completions.
kq_mutex audio_dec_omx_graph_lock;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Audio_Dec_OMX_AppPriv_t* record() { return Audio_Dec_OMX_AppPriv.load(); }

// The component that reads the file, and so the one that is given the path and the seeks. In the
// reader-decoder graph the parser slot is empty and the decoder slot does both jobs. The result is
// null while that slot is not loaded.
OMX_COMPONENTTYPE* first_component(Audio_Dec_OMX_AppPriv_t* rec)
{
    return rec->kind == kGraphDemuxer ? rec->handle[kParser] : rec->handle[kDecoder];
}

void reset_format(Audio_Dec_OMX_AppPriv_t* rec)
{
    // -1 and not 0, because 0 is a codec index of its own in kContentByCodec. Duration and
    // seekable are not reset here; open_locked clears those itself.
    rec->codec_index = -1;
    rec->content_type = 0;
    rec->channels = 0;
    rec->codec_tag = 0;
    rec->bits_per_sample = 0;
    rec->sample_rate = 0;
    rec->bitrate = 0;
    rec->vbr = 0;
}

// ---- Completions -------------------------------------------------------------

void completion_arrived(Audio_Dec_OMX_AppPriv_t* rec, int slot, OMX_EVENTTYPE event, OMX_U32 data1)
{
    // Runs on component threads. A completion always posts its unit, so the number of units equals
    // the number of commands that ended and each wait takes exactly one.
    if (event == OMX_EventCmdComplete) {
        // Lets through state set, flush, port disable and port enable, which come first in the
        // OpenMAX command enum. A mark-buffer completion has no waiter here, and a unit for it
        // would satisfy a later wait too early.
        if (data1 > OMX_CommandPortEnable)
            return;
        // Counts down but not below zero. A failed exchange reloads `expected`, so the loop tests
        // the fresh value before it tries again.
        int expected = rec->awaiting[slot].load();
        while (expected > 0 && !rec->awaiting[slot].compare_exchange_weak(expected, expected - 1)) {
        }
        tsem_up(rec->sem[slot]);
        return;
    }
    // A port losing its buffers is a notice, not the end of a command.
    if (event != OMX_EventError || data1 == OMX_ErrorPortUnpopulated)
        return;
    // An error counts as the end of a command only while one is outstanding. With nothing awaited
    // it is dropped: posting a unit then would make the next command look finished before it was.
    int expected = rec->awaiting[slot].load();
    while (expected > 0) {
        if (rec->awaiting[slot].compare_exchange_weak(expected, expected - 1)) {
            // Stored before the semaphore is raised, so that the woken waiter finds the code.
            rec->failure[slot] = data1;
            tsem_up(rec->sem[slot]);
            return;
        }
    }
}

// Each successful call must be matched by one wait_completion on the same slot; after a refused
// one there is nothing to wait for.
OMX_ERRORTYPE send_command(Audio_Dec_OMX_AppPriv_t* rec, int slot, OMX_COMMANDTYPE command, OMX_U32 param)
{
    // Counted before the send, because the component's thread may answer before OMX_SendCommand
    // returns, and an error arriving then would be dropped if the count were still zero.
    rec->awaiting[slot]++;
    OMX_ERRORTYPE err = OMX_SendCommand(rec->handle[slot], command, param, nullptr);
    if (err != OMX_ErrorNone)
        rec->awaiting[slot]--;
    return err;
}

// Blocks without a time limit until one command of this slot has completed or failed. Taking the
// failure with an exchange to 0 keeps it from being reported again by the next wait.
OMX_ERRORTYPE wait_completion(Audio_Dec_OMX_AppPriv_t* rec, int slot)
{
    tsem_down(rec->sem[slot]);
    return static_cast<OMX_ERRORTYPE>(rec->failure[slot].exchange(0));
}

OMX_STATETYPE component_state(OMX_COMPONENTTYPE* handle)
{
    // Stays Invalid if the component does not fill it in, so a failed query does not look like
    // Loaded or a running state.
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_GetState(handle, &state);
    return state;
}

// StateSet to every component in the order given, then the waits in the same
// order. With `each_before_next` every component completes before the next
// is sent the command: consumers first, so that no data reaches a component
// still in Idle (which would drop it).
OMX_ERRORTYPE change_state(Audio_Dec_OMX_AppPriv_t* rec, const int (&order)[kSlots], OMX_STATETYPE target,
                           bool each_before_next)
{
    OMX_ERRORTYPE result = OMX_ErrorNone;
    int sent[kSlots];
    int count = 0;
    // The reader-decoder graph has no parser, so its empty slot is passed over.
    for (int slot : order) {
        if (rec->handle[slot] == nullptr)
            continue;
        OMX_ERRORTYPE err = send_command(rec, slot, OMX_CommandStateSet, target);
        if (err != OMX_ErrorNone) {
            GRAPH_NOTE("OMX_SendCommand: %s - failed to change state!!\n", kHandleNames[slot]);
            result = err;
            // No further component is commanded after a refused send, but those already commanded
            // are still waited for below.
            break;
        }
        if (each_before_next) {
            // A failed completion is remembered, yet the loop goes on: if the sink fails, the
            // decoder and the parser are still commanded, and the caller gets the first failure
            // unless a later send is refused.
            OMX_ERRORTYPE done = wait_completion(rec, slot);
            if (done != OMX_ErrorNone && result == OMX_ErrorNone)
                result = done;
        } else {
            sent[count++] = slot;
        }
    }
    // Also after a refused send: completions left unawaited would be taken
    // by the next wait.
    int cancels[kSlots] = {};
    // Only the first failure is kept, and only that one starts the cancelling. If the parser fails
    // its way to Idle, `sent` is 0, 1, 2 and the decoder and the sink, if still Loaded, each get a
    // second command.
    for (int i = 0; i < count; i++) {
        OMX_ERRORTYPE done = wait_completion(rec, sent[i]);
        if (done != OMX_ErrorNone && result == OMX_ErrorNone) {
            result = done;
            // A component that failed its way from Loaded to Idle supplies no
            // buffers: those after it, still in Loaded, would wait for them for
            // ever. Commanded back to Loaded they give up the wait and
            // complete both commands.
            if (target == OMX_StateIdle)
                for (int k = i + 1; k < count; k++)
                    if (component_state(rec->handle[sent[k]]) == OMX_StateLoaded &&
                        send_command(rec, sent[k], OMX_CommandStateSet, OMX_StateLoaded) == OMX_ErrorNone)
                        cancels[sent[k]]++;
        }
        // Such a component owes two completions: the loop's wait above took the first and this
        // takes the second. Without it a spare unit would stay in the semaphore and end a later
        // wait too early.
        for (; cancels[sent[i]] > 0; cancels[sent[i]]--)
            wait_completion(rec, sent[i]);
    }
    return result;
}

// Commands all components before waiting for any. Tunnelled neighbours depend on each other for
// buffers on the way between Loaded and Idle, so waiting for one before commanding the next could
// block for ever.
OMX_ERRORTYPE audio_dec_omx_change_state_from_provider(Audio_Dec_OMX_AppPriv_t* rec, OMX_STATETYPE target)
{
    static constexpr int kOrder[kSlots] = {kParser, kDecoder, kSink};
    return change_state(rec, kOrder, target, false);
}

// Used to start the flow of data: the sink is ready before the decoder runs, and the decoder
// before the parser. Each step is a full wait, so it suits changes that a component can complete
// alone.
OMX_ERRORTYPE audio_dec_omx_change_state_from_consumer(Audio_Dec_OMX_AppPriv_t* rec, OMX_STATETYPE target)
{
    static constexpr int kOrder[kSlots] = {kSink, kDecoder, kParser};
    return change_state(rec, kOrder, target, true);
}

// ---- Event handlers (component threads) ----------------------------------------

void store_media_info(Audio_Dec_OMX_AppPriv_t* rec, const CDmxInfo& info, bool ogg_seek_flag)
{
    // Called from the format events of the parser and of the decoder; the later call overwrites
    // the values of the earlier one.
    rec->codec_tag = info.codec_tag;
    rec->bits_per_sample = info.bits_per_sample;
    rec->sample_rate = info.sample_rate;
    rec->bitrate = info.bitrate;
    rec->vbr = info.vbr;
    rec->channels = info.channels;
    rec->total_time = static_cast<unsigned int>(info.duration);
    // An unknown duration of 0 makes the stream unseekable, as a target could not be held within
    // its end. With the flag set, an Ogg stream of 200000 ms whose demuxer reports seekable 0 also
    // ends up as 0.
    bool seekable = info.duration != 0;
    if (ogg_seek_flag && rec->content_type == kContentOgg)
        seekable = seekable && info.seekable != 0;
    rec->seekable = seekable ? 1 : 0;
}

// On format detection it copies the stream's description from the demuxer into the record and on
// to the decoder. It posts no semaphore for that event, as no command ended; everything else goes
// to completion_arrived.
OMX_ERRORTYPE audio_dec_omx_parser_EventHandler(OMX_HANDLETYPE component, OMX_PTR app, OMX_EVENTTYPE event,
                                                OMX_U32 data1, OMX_U32, OMX_PTR)
{
    auto* rec = static_cast<Audio_Dec_OMX_AppPriv_t*>(app);
    if (event != OMX_EventPortFormatDetected) {
        completion_arrived(rec, kParser, event, data1);
        return OMX_ErrorNone;
    }
    CDmxInfo info;
    std::memset(&info, 0, sizeof info);
    // If the description cannot be read, the record and the decoder keep what they had; the return
    // value is still success.
    if (OMX_GetParameter(component, OMX_IndexVendorParamAudioMediaInfo, &info) != OMX_ErrorNone)
        return OMX_ErrorNone;
    store_media_info(rec, info, true);
    OMX_COMPONENTTYPE* decoder = rec->handle[kDecoder];
    // The parser is loaded before the decoder, so the slot may still be empty when an event
    // arrives.
    if (decoder == nullptr)
        return OMX_ErrorNone;
    OMX_SetParameter(decoder, OMX_IndexVendorParamAudioMediaInfo, &info);
    if (rec->kind == kGraphDemuxer) {
        OmxVendorConfig extra;
        std::memset(&extra, 0, sizeof extra);
        setHeader(&extra, sizeof extra);
        // Passed on only when the demuxer has it; a stream without extra data is not treated as an
        // error.
        if (OMX_GetParameter(component, OMX_IndexVendorConfigAudioExtraData, &extra) == OMX_ErrorNone)
            OMX_SetParameter(decoder, OMX_IndexVendorConfigAudioExtraData, &extra);
    }
    return OMX_ErrorNone;
}

// The decoder's output format is known: the sink gets it before the decoder
// passes its first PCM buffer of that format (this runs on the decoder's
// buffer thread).
void pass_pcm_format_to_sink(Audio_Dec_OMX_AppPriv_t* rec, OMX_HANDLETYPE decoder)
{
    OMX_COMPONENTTYPE* sink = rec->handle[kSink];
    if (sink == nullptr)
        return;
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    std::memset(&pcm, 0, sizeof pcm);
    setHeader(&pcm, sizeof pcm);
    // Port 1 is the decoder output that setup_tunnels joins to the sink in the demuxer graph.
    pcm.nPortIndex = 1;
    OMX_ERRORTYPE err = OMX_GetParameter(decoder, OMX_IndexParamAudioPcm, &pcm);
    if (err == OMX_ErrorNone)
        err = OMX_SetConfig(sink, OMX_IndexVendorConfigPcmSetting, &pcm);
    // A failure is only noted: this runs in an event on the decoder's thread, with no caller to
    // return it to.
    if (err != OMX_ErrorNone)
        GRAPH_NOTE("Error %08x In OMX_SetParameter 0 \n", static_cast<unsigned>(err));
    if (rec->codec_index == CDK_CODEC_DSD) {
        // Sent for both settings, so the sink is told 0 as well as 1 and does not depend on what
        // the previous DSD track asked for.
        OMX_U32 native = setting_GetDSDOutputMode() == 1 ? 1 : 0;
        err = OMX_SetConfig(sink, OMX_IndexVendorConfigNativeDsd, &native);
        if (err != OMX_ErrorNone)
            GRAPH_NOTE("Error %08x In OMX_SetParameter 0 \n", static_cast<unsigned>(err));
    }
}

// In the reader-decoder graph no demuxer component exists, so the format of the stream reaches the
// record through this handler. Format and port events return early; the rest may end a command.
OMX_ERRORTYPE audio_dec_omx_dec_EventHandler(OMX_HANDLETYPE component, OMX_PTR app, OMX_EVENTTYPE event,
                                             OMX_U32 data1, OMX_U32 data2, OMX_PTR)
{
    auto* rec = static_cast<Audio_Dec_OMX_AppPriv_t*>(app);
    if (event == OMX_EventPortFormatDetected) {
        CDmxInfo info;
        std::memset(&info, 0, sizeof info);
        if (OMX_GetParameter(component, OMX_IndexVendorParamAudioMediaInfo, &info) == OMX_ErrorNone)
            store_media_info(rec, info, false);
        return OMX_ErrorNone;
    }
    if (event == OMX_EventPortSettingsChanged) {
        // Other port setting changes are ignored; only this one triggers the transfer of the PCM
        // format.
        if (data2 == 1)
            pass_pcm_format_to_sink(rec, component);
        return OMX_ErrorNone;
    }
    completion_arrived(rec, kDecoder, event, data1);
    return OMX_ErrorNone;
}

// The end of the track's stream, once per track: an error it carries is
// reported first; once the graph runs, the tail's silence is cut, the
// track-end marker queued and the end of track posted.
OMX_ERRORTYPE audio_dec_omx_sink_EventHandler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                              OMX_U32 data2, OMX_PTR)
{
    auto* rec = static_cast<Audio_Dec_OMX_AppPriv_t*>(app);
    if (event != OMX_EventBufferFlag) {
        completion_arrived(rec, kSink, event, data1);
        return OMX_ErrorNone;
    }
    // The flag is tested before the exchange, so an event without end-of-stream does not use up
    // the latch.
    if ((data2 & OMX_BUFFERFLAG_EOS) == 0 || rec->eos_handled.exchange(1) != 0)
        return OMX_ErrorNone;
    int code = static_cast<int>(data1);
    if (code != 0)
        audio_dec_process_error_command_wrapper(code);
    // Before play the event goes no further than the error report. Play clears the latch again, so
    // an end seen here does not hide the real one.
    if (rec->opening != 0)
        return OMX_ErrorNone;
    // Silence is cut only after a clean end, and before the end marker is queued behind the
    // remaining PCM.
    if (code == 0 && KQ_GAPLESS_CHECK_TO_DELETE_SILENT_PCM() != 0)
        KQ_GAPLESS_DELETE_SILENT_PCM_FROM_END(rec->codec_index);
    KQ_GAPLESS_ADD_PLAYING_STATUS_MESSAGE(PCM_PLAYING_END, KQ_UPCALL(hooks, list_get_current_db_index_music_mode), code);
    audio_dec_process_eof_command_wrapper();
    return OMX_ErrorNone;
}

// The four buffer callbacks do nothing, because the buffers pass between the components through
// the tunnels and the application owns none.
OMX_ERRORTYPE audio_dec_omx_parser_EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}
OMX_ERRORTYPE audio_dec_omx_parser_FillBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}
OMX_ERRORTYPE audio_dec_omx_dec_FillBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}
OMX_ERRORTYPE audio_dec_omx_sink_EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*)
{
    return OMX_ErrorNone;
}

// These tables are given to the components together with the record, which comes back as the `app`
// argument of each event.
OMX_CALLBACKTYPE audio_dec_omx_parser_callbacks = {
    .EventHandler = audio_dec_omx_parser_EventHandler,
    .EmptyBufferDone = audio_dec_omx_parser_EmptyBufferDone,
    .FillBufferDone = audio_dec_omx_parser_FillBufferDone,
};
// EmptyBufferDone is null here and FillBufferDone is null in the sink's table, so a component that
// is given one of them must not call that member.
OMX_CALLBACKTYPE audio_dec_omx_dec_callbacks = {
    .EventHandler = audio_dec_omx_dec_EventHandler,
    .EmptyBufferDone = nullptr,
    .FillBufferDone = audio_dec_omx_dec_FillBufferDone,
};
OMX_CALLBACKTYPE audio_dec_omx_sink_callbacks = {
    .EventHandler = audio_dec_omx_sink_EventHandler,
    .EmptyBufferDone = audio_dec_omx_sink_EmptyBufferDone,
    .FillBufferDone = nullptr,
};

// ---- Codec framework and probe --------------------------------------------------

void audio_dec_omx_cdk_init(Audio_Dec_OMX_AppPriv_t* rec)
{
    // The framework is created before it is configured, and the callbacks are filled in between
    // because the configuration points at them. Each call needs one audio_dec_omx_cdk_release,
    // which closes before it releases.
    SOC_CDK_PROC(CDK_PROC_CREATE, &rec->cdk_handle, nullptr);
    rec->callbacks = SOC_AUDIO_Dec_callbacks();
    CdkConfig config{3, &rec->callbacks, 1, 1, 3, 0, {0, 0, 0}};
    SOC_CDK_PROC(CDK_PROC_CONFIGURE, &rec->cdk_handle, &config);
    reset_format(rec);
}

void audio_dec_omx_cdk_release(Audio_Dec_OMX_AppPriv_t* rec)
{
    SOC_CDK_PROC(CDK_PROC_CLOSE, &rec->cdk_handle, nullptr);
    SOC_CDK_PROC(CDK_PROC_RELEASE, &rec->cdk_handle, nullptr);
}

// Returns the content type, or 0 for a file that cannot be played. It needs audio_dec_omx_cdk_init
// first, for the callbacks, and leaves the codec index it found in the record even when the answer
// is 0.
int probe_content(Audio_Dec_OMX_AppPriv_t* rec, const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return 0;
    int container = get_input_container_type(path);
    if (container == CDK_CONTAINER_RIFF_OTHER || container == CDK_CONTAINER_RM ||
        container == CDK_CONTAINER_UNOPENABLE)
        return 0;
    CdmxFunc demuxer = SOC_CDK_GetDMXFunc(container);
    // Up to here nothing has been opened, so these early returns need no close.
    if (demuxer == nullptr)
        return 0;
    int type = 0;
    CDmxInfo info;
    std::memset(&info, 0, sizeof info);
    void* kit_info = nullptr;
    // The conditions run in order and stop at the first failure. A file with a video stream is
    // refused by the last one, although its audio might be decodable.
    if (demuxer(CDMX_OPEN, nullptr, const_cast<char*>(path), &rec->callbacks) >= 0 &&
        demuxer(CDMX_STREAM_INFO, nullptr, &kit_info, &info) >= 0 && info.video_fourcc == 0) {
        int codec_index = get_audio_codec_type(info.codec_tag);
        rec->codec_index = codec_index;
        if (codec_index >= 0 && codec_index <= 29)
            type = content_of_codec(codec_index);
    }
    if (type != 0) {
        // If this memory cannot be had, the trial read is skipped and the type found from the
        // header stands.
        auto* buffer = static_cast<uint8_t*>(SOC_malloc(kProbeBufferBytes));
        if (buffer != nullptr) {
            // For WMA the demuxer may return a frame of any stream; for the other types an audio
            // frame is asked for.
            CDmxInput input{buffer, static_cast<int>(kProbeBufferBytes),
                            type == kContentWma ? CDMX_STREAM_ANY : CDMX_STREAM_AUDIO, 0};
            // Two frames are read to prove that the stream delivers data, beyond what its header
            // claims.
            for (int frame = 0; frame < 2; frame++) {
                CDmxOutput output;
                std::memset(&output, 0, sizeof output);
                int r = demuxer(CDMX_NEXT_FRAME, nullptr, &input, &output);
                bool end = r == CDMX_END_OF_FILE || r == CDMX_END_OF_AUDIO_FILE;
                // A stream of one frame (a short file of large blocks) ends at
                // the second read: it plays.
                if (end && frame == 1)
                    break;
                // A negative result refuses the file by setting the type back to 0. When it is an
                // end of file at the first read, no codec note is written, since the stream simply
                // held no frame.
                if (r < 0) {
                    if (!end)
                        GRAPH_NOTE("Unsupported Audio codec\n");
                    type = 0;
                    break;
                }
                // Cleared so that the next frame does not sit among remains of this one.
                std::memset(buffer, 0, kProbeBufferBytes);
            }
            SOC_free(buffer);
        }
    }
    // Reached by every path that called the demuxer, also after a failed open. The demuxer must be
    // closed before a component opens the same file, as it keeps a single state.
    demuxer(CDMX_CLOSE, nullptr, nullptr, nullptr);
    return type;
}

// ---- Building and tearing down ------------------------------------------------------

void unload_components(Audio_Dec_OMX_AppPriv_t* rec)
{
    // Also works on a graph that was only partly loaded, since empty slots are skipped. The
    // components should be back in Loaded, where they hold no tunnel buffers, before they are
    // destroyed.
    for (int slot = 0; slot < kSlots; slot++) {
        OMX_COMPONENTTYPE* handle = rec->handle[slot];
        if (handle == nullptr)
            continue;
        // The component frees its own data through the handle, so the handle itself is freed
        // afterwards.
        handle->ComponentDeInit(handle);
        SOC_free(handle);
        rec->handle[slot] = nullptr;
    }
    rec->graph_state = kNoGraph;
    // Ends the framework session that open_locked began. A failure path that calls
    // unload_components must therefore not release it a second time.
    audio_dec_omx_cdk_release(rec);
}

OMX_COMPONENTTYPE* create_component(const ComponentRow& row, OMX_CALLBACKTYPE* callbacks,
                                    Audio_Dec_OMX_AppPriv_t* rec)
{
    // Zeroed memory lets the failure path below tell whether init got as far as setting
    // ComponentDeInit.
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(SOC_calloc(1, sizeof(OMX_COMPONENTTYPE)));
    if (handle == nullptr)
        return nullptr;
    if (row.init(handle) != OMX_ErrorNone) {
        // A half-made component is cleaned by its own function if it has one; otherwise only its
        // private data exists and is freed directly. Either way the caller gets null and owns
        // nothing.
        if (handle->ComponentDeInit != nullptr)
            handle->ComponentDeInit(handle);
        else
            SOC_free(handle->pComponentPrivate);
        SOC_free(handle);
        return nullptr;
    }
    handle->SetCallbacks(handle, callbacks, rec);
    return handle;
}

// On false the components made so far stay in their slots, and the caller must call
// unload_components to free them.
bool load_components(Audio_Dec_OMX_AppPriv_t* rec)
{
    const ComponentRow* rows = rec->kind == kGraphDemuxer ? AUDIO_DEC_Components : AUDIO_READER_DEC_Components;
    for (const ComponentRow* row = rows; row->init != nullptr; row++) {
        // The sink is the default; the two tests below change slot and callbacks for the other
        // roles. Decoder and reader-decoder share one slot, so later code need not tell them
        // apart.
        int slot = kSink;
        OMX_CALLBACKTYPE* callbacks = &audio_dec_omx_sink_callbacks;
        if (row->role == kRoleDemuxer) {
            slot = kParser;
            callbacks = &audio_dec_omx_parser_callbacks;
        } else if (row->role == kRoleDecoder || row->role == kRoleReaderDecoder) {
            slot = kDecoder;
            callbacks = &audio_dec_omx_dec_callbacks;
        }
        rec->handle[slot] = create_component(*row, callbacks, rec);
        if (rec->handle[slot] == nullptr)
            return false;
        // Set from the first component on, so that a partly loaded graph does not count as none.
        rec->graph_state = kLoaded;
    }
    return true;
}

// The parameter for the file name has no fixed index, so it is looked up by its extension string
// first. `error` is written only when the result is false.
bool set_input_file(Audio_Dec_OMX_AppPriv_t* rec, OMX_ERRORTYPE* error)
{
    OMX_COMPONENTTYPE* first = first_component(rec);
    OMX_INDEXTYPE index;
    OMX_ERRORTYPE err =
        OMX_GetExtensionIndex(first, const_cast<OMX_STRING>("OMX.soc.index.param.dec.inputfilename"), &index);
    if (err != OMX_ErrorNone) {
        GRAPH_NOTE("GetExtensionIndex - SOC_AUDIO_FILE_OPEN_STRING failed!!\n");
        *error = err;
        return false;
    }
    err = OMX_SetParameter(first, index, rec->path);
    if (err != OMX_ErrorNone) {
        GRAPH_NOTE("SetParameter - SOC_AUDIO_FILE_OPEN_STRING failed!!\n");
        *error = err;
        return false;
    }
    return true;
}

// Tunnels are made while the components are still Loaded, before the buffers for them are
// allocated on the way to Idle. If the second tunnel fails the first is left as it is, and the
// caller unloads the whole graph.
bool setup_tunnels(Audio_Dec_OMX_AppPriv_t* rec, OMX_ERRORTYPE* error)
{
    OMX_ERRORTYPE err;
    if (rec->kind == kGraphDemuxer) {
        err = OMX_SetupTunnel(rec->handle[kParser], 0, rec->handle[kDecoder], 0);
        if (err != OMX_ErrorNone) {
            GRAPH_NOTE("OMX_SetupTunnel: audio_parserhandle(0) -> audio_dechandle(0) is failed!!\n");
            *error = err;
            return false;
        }
        err = OMX_SetupTunnel(rec->handle[kDecoder], 1, rec->handle[kSink], 0);
        if (err != OMX_ErrorNone) {
            GRAPH_NOTE("OMX_SetupTunnel: audio_dechandle(1) -> audio_sinkhandle(0) is failed!!\n");
            *error = err;
            return false;
        }
        return true;
    }
    // The reader-decoder has no input port to feed, so its output is port 0 here, where the plain
    // decoder's output is port 1.
    err = OMX_SetupTunnel(rec->handle[kDecoder], 0, rec->handle[kSink], 0);
    if (err != OMX_ErrorNone) {
        GRAPH_NOTE("OMX_SetupTunnel: audio_dechandle(0) -> audio_sinkhandle(0) is failed!!\n");
        *error = err;
        return false;
    }
    return true;
}

// Port 1 of the sink is not tunnelled. It is disabled before the change to Idle, because a
// component with an enabled port waits for that port to get its buffers.
OMX_ERRORTYPE audio_dec_omx_alsa_clock_port_disable(Audio_Dec_OMX_AppPriv_t* rec)
{
    OMX_ERRORTYPE err = send_command(rec, kSink, OMX_CommandPortDisable, 1);
    if (err != OMX_ErrorNone) {
        GRAPH_NOTE("OMX_SendCommand - OMX_CommandPortDisable is failed!!\n");
        return err;
    }
    return wait_completion(rec, kSink);
}

void enable_ports(Audio_Dec_OMX_AppPriv_t* rec)
{
    struct PortRow {
        int slot;
        OMX_U32 port;
    };
    // The decoder stands twice, once for each of its ports, and so is sent two commands and waited
    // for twice.
    static constexpr PortRow kDemuxerGraphPorts[] = {{kParser, 0}, {kDecoder, 0}, {kDecoder, 1}, {kSink, 0}};
    static constexpr PortRow kReaderGraphPorts[] = {{kDecoder, 0}, {kSink, 0}};
    const PortRow* rows = rec->kind == kGraphDemuxer ? kDemuxerGraphPorts : kReaderGraphPorts;
    int count = rec->kind == kGraphDemuxer ? 4 : 2;
    int sent[4];
    int n = 0;
    // All commands go out before the first wait, since the two ends of a tunnel may need each
    // other to complete. A refused send is left out of `sent`, so only four or two real
    // completions at most are awaited.
    for (int i = 0; i < count; i++)
        if (send_command(rec, rows[i].slot, OMX_CommandPortEnable, rows[i].port) == OMX_ErrorNone)
            sent[n++] = rows[i].slot;
    for (int i = 0; i < n; i++)
        wait_completion(rec, sent[i]);
}

// One structure serves both calls: error detection is sent as a parameter, then the extra mode as
// a configuration. A refused extra mode is noted and does not stop the opening.
void configure_decoder(Audio_Dec_OMX_AppPriv_t* rec)
{
    OMX_COMPONENTTYPE* decoder = rec->handle[kDecoder];
    OmxVendorConfig config;
    std::memset(&config, 0, sizeof config);
    setHeader(&config, sizeof config);
    config.nErrorDetect = 1;
    OMX_SetParameter(decoder, OMX_IndexVendorParamErrorDetect, &config);
    config.nExtraMode = static_cast<OMX_U32>(rec->extra_mode);
    if (OMX_SetConfig(decoder, OMX_IndexVendorConfigExtraMode, &config) != OMX_ErrorNone)
        GRAPH_NOTE("Error OMX_ErrorVendorExtramodeFailed\n");
}

// `noted` is a state the caller read earlier, not the present one: a seek switches fast stop off
// when the graph is already Idle, and passes the state from before so that this pairs with
// switching it on.
OMX_ERRORTYPE audio_dec_omx_set_faststop(Audio_Dec_OMX_AppPriv_t* rec, OMX_STATETYPE noted, OMX_U32 on)
{
    if (noted != OMX_StateExecuting && noted != OMX_StateWaitForResources)
        return OMX_ErrorNone;
    OmxVendorConfig config;
    std::memset(&config, 0, sizeof config);
    setHeader(&config, sizeof config);
    config.nFastStop = on;
    for (int slot = 0; slot < kSlots; slot++) {
        if (rec->handle[slot] == nullptr)
            continue;
        OMX_ERRORTYPE err = OMX_SetConfig(rec->handle[slot], OMX_IndexVendorConfigFastStop, &config);
        if (err != OMX_ErrorNone) {
            GRAPH_NOTE("audio_dec_omx_set_faststop: %s - error fast stop request\n", kHandleNames[slot]);
            // Components before this one keep the new setting; nothing is rolled back.
            return err;
        }
    }
    sleep_ms(5);
    return OMX_ErrorNone;
}

// Stands for the state of the whole graph. Without a component it is Invalid, which running_state
// rejects, so the callers then change nothing.
OMX_STATETYPE first_component_state(Audio_Dec_OMX_AppPriv_t* rec)
{
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_COMPONENTTYPE* first = first_component(rec);
    if (first != nullptr)
        OMX_GetState(first, &state);
    return state;
}

// Waiting for resources counts as running: such a graph is stopped and restarted like one that is
// Executing.
bool running_state(OMX_STATETYPE state)
{
    return state == OMX_StateExecuting || state == OMX_StatePause || state == OMX_StateWaitForResources;
}

// An executing graph gets fast stop first; a paused one goes straight to Idle, and one that is
// Idle or Loaded is left alone.
void audio_dec_omx_make_run_state_to_idle_state(Audio_Dec_OMX_AppPriv_t* rec, OMX_STATETYPE noted)
{
    if (noted == OMX_StateExecuting || noted == OMX_StateWaitForResources) {
        if (audio_dec_omx_set_faststop(rec, noted, 1) != OMX_ErrorNone) {
            GRAPH_NOTE("audio_dec_omx_make_run_state_to_idle_state - error fast stop request\n");
            // Without fast stop the change to Idle is not attempted, and the components stay in
            // the state they had.
            return;
        }
    }
    if (running_state(noted) && audio_dec_omx_change_state_from_provider(rec, OMX_StateIdle) != OMX_ErrorNone)
        GRAPH_NOTE("audio_dec_omx_make_run_state_to_idle_state - error change state to idle\n");
}

// `time` is left untouched on false, which lets seek_locked use -1 as its sign of an unknown time.
bool read_media_time(Audio_Dec_OMX_AppPriv_t* rec, OMX_TICKS* time)
{
    OMX_COMPONENTTYPE* decoder = rec->handle[kDecoder];
    if (decoder == nullptr)
        return false;
    OMX_TIME_CONFIG_TIMESTAMPTYPE stamp;
    std::memset(&stamp, 0, sizeof stamp);
    setHeader(&stamp, sizeof stamp);
    if (OMX_GetConfig(decoder, OMX_IndexConfigTimeCurrentMediaTime, &stamp) != OMX_ErrorNone)
        return false;
    *time = stamp.nTimestamp;
    return true;
}

// If the decoder gives no time, the displayed playing time keeps its old value.
void play_time_from_media_time(Audio_Dec_OMX_AppPriv_t* rec)
{
    OMX_TICKS time = 0;
    if (read_media_time(rec, &time))
        KQ_GAPLESS_SET_CURRENT_PLAYING_TIME(time);
    else
        GRAPH_NOTE("Error OMX_IndexConfigTimeCurrentMediaTime - OMX_ErrorVendorTimeRequestFailed\n");
}

// Moves the stream to `target_ms`: the first component seeks at its next buffer.
void position_graph(Audio_Dec_OMX_AppPriv_t* rec, int target_ms)
{
    // The timestamp carries milliseconds, not the microseconds usual for OpenMAX ticks: 90000
    // means one minute and a half.
    OMX_TIME_CONFIG_TIMESTAMPTYPE stamp;
    std::memset(&stamp, 0, sizeof stamp);
    setHeader(&stamp, sizeof stamp);
    stamp.nPortIndex = 0;
    stamp.nTimestamp = target_ms;
    OMX_COMPONENTTYPE* first = first_component(rec);
    // The reader-decoder is put into seek mode before it receives the position.
    if (rec->kind == kGraphReaderDecoder) {
        OMX_U32 mode = 1;
        if (OMX_SetConfig(first, OMX_IndexVendorConfigSeekMode, &mode) != OMX_ErrorNone)
            GRAPH_NOTE("OMX_SetConfig: OMX_IndexVendorConfigSeekMode - error!!\n");
    }
    if (OMX_SetConfig(first, OMX_IndexConfigTimePosition, &stamp) != OMX_ErrorNone)
        GRAPH_NOTE("OMX_SetConfig: OMX_IndexConfigTimePosition - error!!\n");
    // The decoder's clock is set as well, so that play_time_from_media_time, called afterwards,
    // reads the new place and not the old one.
    if (OMX_SetConfig(rec->handle[kDecoder], OMX_IndexConfigTimeCurrentMediaTime, &stamp) != OMX_ErrorNone)
        GRAPH_NOTE("OMX_SetConfig: OMX_IndexConfigTimeCurrentMediaTime - error!!\n");
}

// The parser is not tested, as the reader-decoder graph has none. A null record counts as not
// built.
bool graph_built(Audio_Dec_OMX_AppPriv_t* rec)
{
    return rec != nullptr && rec->graph_state != kNoGraph && rec->handle[kDecoder] != nullptr &&
           rec->handle[kSink] != nullptr;
}

// Takes the graph down in the order Idle, Loaded, unloaded. With `clear` 0 the queued PCM and the
// pause flag stay untouched, so audio already queued can play on while the graph goes; otherwise
// the flag is raised until the end.
void stop_locked(Audio_Dec_OMX_AppPriv_t* rec, int clear)
{
    KQ_ASSERT_HELD(audio_dec_omx_graph_lock);
    if (rec == nullptr || rec->graph_state == kNoGraph)
        return;
    if (clear != 0)
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
    audio_dec_omx_make_run_state_to_idle_state(rec, first_component_state(rec));
    rec->graph_state = kIdle;
    // Emptied after the change to Idle was made, since a running graph could refill the queue.
    if (clear != 0)
        KQ_GAPLESS_CLEAR_PCM_BUFFER_ALL();
    // Going back to Loaded releases the tunnel buffers, which must happen before the components
    // are destroyed.
    audio_dec_omx_change_state_from_provider(rec, OMX_StateLoaded);
    rec->graph_state = kLoaded;
    unload_components(rec);
    if (clear != 0)
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
}

// Builds the graph for the stored path and leaves it Idle. The failures after the first check undo
// what was built, so the record is back at kNoGraph and another open can follow.
OMX_ERRORTYPE open_locked(Audio_Dec_OMX_AppPriv_t* rec)
{
    KQ_ASSERT_HELD(audio_dec_omx_graph_lock);
    if (rec->graph_state != kNoGraph) {
        // One graph at a time: the components refuse a second instance.
        GRAPH_NOTE("error load component - return\n");
        return OMX_ErrorVendorLoadComponent;
    }
    FILE* file = rec->path[0] != '\0' ? SOC_fopen(rec->path, "rb") : nullptr;
    int64_t size = 0;
    if (file != nullptr) {
        // If seeking fails the size stays 0, and a failed tell gives a negative one; both are
        // refused below together with the empty file.
        if (SOC_fseeko(file, 0, SEEK_END) == 0)
            size = SOC_ftello(file);
        SOC_fclose(file);
    }
    if (file == nullptr || size <= 0) {
        GRAPH_NOTE("error file invalid - return => err: 0x%X\n", static_cast<unsigned>(-1));
        return OMX_ErrorVendorInvalidFile;
    }

    audio_dec_omx_cdk_init(rec);
    for (int slot = 0; slot < kSlots; slot++) {
        // Units or failures left by the previous graph would be taken for answers to the first
        // commands of this one.
        tsem_reset(rec->sem[slot]);
        rec->awaiting[slot] = 0;
        rec->failure[slot] = 0;
    }
    rec->eos_handled = 0;
    rec->opening = 0;
    rec->seekable = 0;
    rec->total_time = 0;
    // The probe closes its demuxer before it returns, so the component loaded below can open the
    // file anew.
    int type = probe_content(rec, rec->path);
    rec->content_type = type;
    if (type == 0) {
        GRAPH_NOTE("error unsupported file - return\n");
        audio_dec_omx_cdk_release(rec);
        return OMX_ErrorVendorUnsupportedFormat;
    }

    rec->kind = graph_kind_of(type);
    // The tests run left to right, so no component is loaded for a type without a graph.
    // unload_components is right for both cases, as it skips empty slots and still ends the
    // framework session.
    if (rec->kind == kGraphNone || type < 1 || type > 23 || !load_components(rec)) {
        GRAPH_NOTE("error load component - return\n");
        unload_components(rec);
        return OMX_ErrorVendorLoadComponent;
    }
    OMX_ERRORTYPE err = OMX_ErrorNone;
    if (!set_input_file(rec, &err)) {
        GRAPH_NOTE("error file open - return => err: 0x%X\n", static_cast<unsigned>(err));
        unload_components(rec);
        return OMX_ErrorVendorFileOpen;
    }
    if (!setup_tunnels(rec, &err)) {
        GRAPH_NOTE("error setup tunnel - return => err: 0x%X\n", static_cast<unsigned>(err));
        unload_components(rec);
        return OMX_ErrorVendorSetupTunnel;
    }
    if ((err = audio_dec_omx_alsa_clock_port_disable(rec)) != OMX_ErrorNone) {
        GRAPH_NOTE("audio_dec_omx_alsa_clock_port_disable is failed!!\n");
        GRAPH_NOTE("error clock port disable - return => err: 0x%X\n", static_cast<unsigned>(err));
        unload_components(rec);
        return OMX_ErrorVendorClockPortDisable;
    }
    if ((err = audio_dec_omx_change_state_from_provider(rec, OMX_StateIdle)) != OMX_ErrorNone) {
        GRAPH_NOTE("error state change to idle - return => err: 0x%X\n", static_cast<unsigned>(err));
        // Some components may have reached Idle before another failed, and they must give up their
        // buffers before unloading.
        audio_dec_omx_change_state_from_provider(rec, OMX_StateLoaded);
        rec->graph_state = kLoaded;
        unload_components(rec);
        return OMX_ErrorVendorStateIdle;
    }
    rec->graph_state = kIdle;
    rec->opening = 1;
    enable_ports(rec);
    configure_decoder(rec);

    // These two were stored by the format event of a component and not by the probe; they are 0 if
    // none has come, and then the test below refuses the file.
    int bits = rec->bits_per_sample;
    int rate = rec->sample_rate;
    bool twenty_bits_allowed = type == kContentAlac || type == kContentWavPack;
    // A 20-bit file of type 12 is refused while one of type 19 or 23 passes; 8 bits at 8000 Hz is
    // the lowest that does.
    if (bits < 8 || (bits == 20 && !twenty_bits_allowed) || rate < 8000) {
        GRAPH_NOTE("error: unsupported audio - bitpersample = %dbit, frequency = %ldHz\n", bits,
                   static_cast<long>(rate));
        // `clear` is 0 so that a refused track does not wipe PCM of the track before it that is
        // still queued.
        stop_locked(rec, 0);
        return OMX_ErrorVendorUnsupportedFormat;
    }
    // A track shorter than the least ALSA buffer time at its rate is refused, as it could not fill
    // that buffer. A duration of 0 fails here too if that time is above 0.
    if (rec->total_time < static_cast<unsigned int>(KQ_GAPLESS_GET_ALSA_MIN_BUFFER_TIME(static_cast<unsigned>(rate)))) {
        stop_locked(rec, 0);
        return OMX_ErrorVendorUnsupportedFormat;
    }
    if (rec->codec_index == CDK_CODEC_DSD && SCN_DEV_get_output_state() == kOutputOptical) {
        GRAPH_NOTE("error: can't play Native DSD through Optical Output or Bluetooth = %d!!\n",
                   static_cast<int>(OMX_ErrorVendorNativeDsdOutput));
        stop_locked(rec, 0);
        return OMX_ErrorVendorNativeDsdOutput;
    }
    return OMX_ErrorNone;
}

// Brings the graph to Idle, repositions it and restarts it in the state it had, with output paused
// throughout. A `flag` of 1 keeps the PCM already queued. On an unseekable stream only the playing
// time is refreshed.
void seek_locked(Audio_Dec_OMX_AppPriv_t* rec, int target_ms, int flag)
{
    KQ_ASSERT_HELD(audio_dec_omx_graph_lock);
    if (!graph_built(rec))
        return;
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
    if (rec->seekable != 0) {
        // Read before the graph is stopped, because it decides afterwards whether and how to start
        // again.
        OMX_STATETYPE noted = first_component_state(rec);
        audio_dec_omx_make_run_state_to_idle_state(rec, noted);
        // Stays -1 if the decoder gives no time; the stream is then not repositioned but is still
        // restarted, as with a negative target.
        OMX_TICKS now = -1;
        read_media_time(rec, &now);
        unsigned int total = rec->total_time;
        // A target past the end is the end: the track ends there. Left where
        // it was, the stream would play on from the decoder's place once the
        // queue below is cleared, a skip of what was queued.
        if (target_ms >= 0 && static_cast<unsigned int>(target_ms) > total)
            target_ms = static_cast<int>(total);  // below target_ms, so an int
        // The media time may stand at the end (the whole stream decoded, the
        // last second still queued): a seek back from there is positioned too.
        if (now >= 0 && target_ms >= 0)
            position_graph(rec, target_ms);
        // A graph that was Idle, opened but not yet played, keeps its new position and is not
        // started.
        if (running_state(noted)) {
            bool restart = true;
            // Fast stop was switched on for these two states only, so a paused graph skips this.
            // If it cannot be switched off, the graph stays Idle.
            if ((noted == OMX_StateExecuting || noted == OMX_StateWaitForResources) &&
                audio_dec_omx_set_faststop(rec, noted, 0) != OMX_ErrorNone) {
                GRAPH_NOTE("audio_dec_omx_faststop() - error fast stop request\n");
                restart = false;
            }
            if (restart) {
                if (flag != 1) {
                    KQ_GAPLESS_CLEAR_GAPLESS_BUFFER_ONLY();
                    // The end marker of an end already reached went with the
                    // queue: the stream's new end is the track's end.
                    rec->eos_handled = 0;
                }
                replaygain_process_status = 0;
                // A seek during pause ends in Pause again, so audio does not start by itself.
                audio_dec_omx_change_state_from_consumer(rec, noted == OMX_StatePause ? OMX_StatePause
                                                                                      : OMX_StateExecuting);
                if (flag != 1)
                    KQ_GAPLESS_SET_SIGNAL();
            }
        }
    }
    play_time_from_media_time(rec);
    KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
}

}  // namespace

void audio_dec_omx_set_hooks(const audio_dec_omx_hooks& h)
{
    // Copied whole, so the caller's structure may go away. The sink's event handler reads the copy
    // without a lock, hence the need to set it early.
    hooks = h;
}

// Repeated calls return 0 and change nothing. On -1 nothing is left allocated: if the third
// semaphore fails, the first two are destroyed and the record stays unpublished.
int audio_dec_omx_init(void)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = &g_record;
    if (Audio_Dec_OMX_AppPriv.load() == rec)
        return 0;
    for (int slot = 0; slot < kSlots; slot++) {
        rec->sem[slot] = nullptr;
        if (!omx_sem_create(&rec->sem[slot])) {
            for (int k = 0; k < slot; k++)
                omx_sem_destroy(&rec->sem[k]);
            return -1;
        }
        rec->handle[slot] = nullptr;
        rec->awaiting[slot] = 0;
        rec->failure[slot] = 0;
    }
    rec->cdk_handle = nullptr;
    std::memset(&rec->callbacks, 0, sizeof rec->callbacks);
    rec->path[0] = '\0';
    reset_format(rec);
    rec->total_time = 0;
    rec->seekable = 0;
    rec->graph_state = kNoGraph;
    rec->extra_mode = 0;
    rec->eos_handled = 0;
    rec->opening = 0;
    rec->kind = kGraphNone;
    // Published last, so a getter on another thread sees either null or a fully prepared record.
    Audio_Dec_OMX_AppPriv = rec;
    return 0;
}

void audio_dec_omx_deinit(void)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (rec == nullptr)
        return;
    // A graph still built would use the semaphores: it goes first.
    stop_locked(rec, 0);
    // Cleared before the semaphores go, so that later calls find no record. A getter that already
    // holds the pointer still reads valid memory.
    Audio_Dec_OMX_AppPriv = nullptr;
    for (tsem*& sem : rec->sem)
        omx_sem_destroy(&sem);
}

// Returns the length, or -1. The limit counts the terminating zero, so the longest path has
// KQ_PATH_BYTES - 1 characters. After a null or too long path the stored one is emptied, so the
// next open fails instead of playing the old file.
int audio_dec_omx_set_filepath(const char* path)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (rec == nullptr)
        return -1;
    size_t length = path != nullptr ? std::strlen(path) : 0;
    if (path == nullptr || length >= KQ_PATH_BYTES) {
        rec->path[0] = '\0';
        return -1;
    }
    std::memcpy(rec->path, path, length + 1);
    return static_cast<int>(length);
}

// Lasts only until the next open or content query, both of which reset the type.
void audio_dec_omx_set_codec(int content_type)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    if (Audio_Dec_OMX_AppPriv_t* rec = record())
        rec->content_type = content_type;
}

OMX_ERRORTYPE audio_dec_omx_open(void)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (rec == nullptr) {
        GRAPH_NOTE("error file invalid - return => err: 0x%X\n", static_cast<unsigned>(-1));
        return OMX_ErrorVendorInvalidFile;
    }
    return open_locked(rec);
}

// Returns 0 in every case, also without a graph. A start position is used only if it lies inside
// the track: with 180000 ms in total, 60000 is positioned, while 180000 or -1, which becomes a
// huge unsigned number, plays from where the stream stands.
int audio_dec_omx_play(int start_ms)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (!graph_built(rec))
        return 0;
    if (rec->seekable != 0 && start_ms != 0 && static_cast<unsigned int>(start_ms) < rec->total_time) {
        // Output is held while the stream and the playing time are moved, so they change together.
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(1);
        position_graph(rec, start_ms);
        play_time_from_media_time(rec);
        KQ_GAPLESS_SET_PAUSE_FLAG_ONLY(0);
    }
    // Cleared before the graph runs: a short track may end before the
    // change to Executing has completed, and its end must not be lost.
    rec->opening = 0;
    rec->eos_handled = 0;
    audio_dec_omx_change_state_from_consumer(rec, OMX_StateExecuting);
    rec->graph_state = kExecuting;
    return 0;
}

int audio_dec_omx_seek(int target_ms, int flag)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    seek_locked(record(), target_ms, flag);
    return 0;
}

int audio_dec_omx_pause(int flag)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (!graph_built(rec) || rec->graph_state != kExecuting)
        return 0;
    // Muted before the pause in DSD bitstream mode; audio_dec_omx_resume lifts this once the
    // output runs again.
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() == 1)
        KQ_GAPLESS_SET_MUTE(1, 1);
    // The output stops first and the components after it; resuming goes the other way round.
    KQ_GAPLESS_SET_PAUSE(1);
    audio_dec_omx_change_state_from_provider(rec, OMX_StatePause);
    rec->graph_state = kPaused;
    // Flag 1 also changes the hardware output mode, after 30 ms, and then sets the balance level
    // again to its present value.
    if (flag == 1) {
        resume_after_pended_pause = 1;
        sleep_ms(30);
        KQ_GAPLESS_SET_HW_OUTPUT_MODE(0);
        setting_SetEtcBalanceVolumeLevel(setting_GetEtcBalanceVolumeLevel(), 1);
    } else {
        resume_after_pended_pause = 0;
    }
    return 0;
}

int audio_dec_omx_resume(void)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (!graph_built(rec) || rec->graph_state != kPaused)
        return 0;
    audio_dec_omx_change_state_from_provider(rec, OMX_StateExecuting);
    rec->graph_state = kExecuting;
    KQ_GAPLESS_SET_PAUSE(0);
    // The exchange reads and clears the mark in one step, so only the first resume after such a
    // pause waits 500 ms and others wait 150. The graph lock is held meanwhile, and stop or seek
    // must wait that long.
    sleep_ms(resume_after_pended_pause.exchange(0) != 0 ? 500 : 150);
    if (KQ_GAPLESS_GET_CURRENT_DSD_BITSTREAM_MODE() == 1)
        KQ_GAPLESS_SET_MUTE(0, 0);
    return 0;
}

int audio_dec_omx_stop(int clear)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    stop_locked(record(), clear);
    return 0;
}

// Answers 0 while a graph exists, whatever the file is. Otherwise it opens a framework session of
// its own for the probe, which also resets the format fields that the getters return.
int audio_dec_omx_get_content_info(const char* path)
{
    std::lock_guard<kq_mutex> lock(audio_dec_omx_graph_lock);
    Audio_Dec_OMX_AppPriv_t* rec = record();
    // The container demuxers keep one state each: a probe while a graph is
    // built would take the playing stream's.
    if (rec == nullptr || rec->graph_state != kNoGraph)
        return 0;
    audio_dec_omx_cdk_init(rec);
    int type = probe_content(rec, path);
    audio_dec_omx_cdk_release(rec);
    return type;
}

// Like the other format getters it gives 0 before init. After a stop it still gives the last
// track's value, until the next open or content query resets it.
int audio_dec_omx_get_bitpersample(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr ? rec->bits_per_sample.load() : 0;
}

unsigned int audio_dec_omx_get_frequency(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr ? static_cast<unsigned int>(rec->sample_rate.load()) : 0;
}

unsigned int audio_dec_omx_get_bitrate(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr ? static_cast<unsigned int>(rec->bitrate.load()) : 0;
}

int audio_dec_omx_get_is_vbr(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr ? rec->vbr.load() : 0;
}

// Unlike the other getters it also needs a graph, so the duration of a stopped track is not
// reported.
unsigned int audio_dec_omx_get_total_time(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr && rec->graph_state != kNoGraph ? rec->total_time.load() : 0;
}

unsigned int audio_dec_omx_get_audio_codec_fourID(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    return rec != nullptr ? static_cast<unsigned int>(rec->codec_tag.load()) : 0;
}

int audio_dec_omx_get_channel(void)
{
    Audio_Dec_OMX_AppPriv_t* rec = record();
    if (rec == nullptr)
        return 0;
    int channels = rec->channels;
    // With DSD output mode 1, the setting that pass_pcm_format_to_sink sends on as native DSD,
    // half the stored count is returned: 4 becomes 2. The record itself is not changed.
    if (rec->codec_index == CDK_CODEC_DSD && setting_GetDSDOutputMode() == 1)
        channels /= 2;
    return channels;
}
