// What the demuxer and the reader-decoder components share (component
// internal): the file path, the container demuxer opened at the change to
// Idle with the stream's coding advertised on output port 0, and the answers
// both give about the stream.
#pragma once

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "omx/OMX_Component.h"
#include "omx/omx_base_component.h"
#include "omx/omx_base_source.h"

#include <atomic>
#include <cstddef>

constexpr OMX_U32 kCdkFrameBufferBytes = 2097152;

struct CdkAudioSource {
    char* path;            // heap text, at least 512 bytes
    size_t path_capacity;
    CDmxInfo info;
    CDmxInput input;
    CDmxOutput output;
    CdmxFunc demuxer;
    bool demuxer_open;
    int stream_select[2];
    CdkCallbacks callbacks;
    int container_type;
    int codec_index;
    OMX_AUDIO_CODINGTYPE coding;
    OMX_U8* frame_buffer;  // 2 MiB
};

// Allocates the path text and the frame buffer; false when memory fails.
bool cdk_source_init(CdkAudioSource* source);
// Closes the container demuxer when open and frees the texts and buffers.
void cdk_source_release(CdkAudioSource* source);
// The one audio output port, port 0, with the component's buffer size;
// after the base constructor.
OMX_ERRORTYPE cdk_source_create_port(OMX_COMPONENTTYPE* handle, OmxComponentPrivate* priv);
// Stores a NUL-terminated path, in a larger text when it needs one.
OMX_ERRORTYPE cdk_source_set_path(CdkAudioSource* source, const char* path);

enum class CdkSourceKind { demuxer, reader_decoder };
// The open at the change from Loaded to Idle: container type, callbacks (the
// demuxer allocation set, or the decoder's for the reader-decoder), stream
// information, stream selection, coding on port 0, then the port-format event.
OMX_ERRORTYPE cdk_source_open(OmxComponentPrivate* priv, CdkAudioSource* source, CdkSourceKind kind);

// The indexes both components answer the same way; OMX_ErrorUnsupportedIndex
// for the others.
OMX_ERRORTYPE cdk_source_get_parameter(OmxComponentPrivate* priv, CdkAudioSource* source, OMX_INDEXTYPE index,
                                       OMX_PTR record);
OMX_ERRORTYPE cdk_source_set_parameter(CdkAudioSource* source, OMX_INDEXTYPE index, OMX_PTR record);
// The time-position record's tests; 0 when the seek may be kept.
OMX_ERRORTYPE cdk_source_check_position(OmxComponentPrivate* priv, OMX_PTR record);
// GetExtensionIndex over the demuxer's four names, plus the decoder's two
// configuration names when `with_decoder_configs`.
OMX_ERRORTYPE cdk_source_extension_index(const char* name, OMX_INDEXTYPE* index, bool with_decoder_configs);
// GetConfig 0xFF000004: the words 0, 1024, 0.
void cdk_source_extra_data(OMX_PTR record);

// The state both components keep beside the base source's.
struct CdkSourceComponentPrivate : OmxBaseSourcePrivate {
    OMX_TIME_CONFIG_TIMESTAMPTYPE position;  // pending seek target in ms
    int initialised;
    CdkAudioSource source;
    std::atomic<int> seek_pending;
    AudioDmxSeek seek;
    int eos_sent;
    std::atomic<OMX_U32> fast_stop;
    std::atomic<float> play_speed;
    bool counted;  // holds one of the component's instances
};

// What each component brings to the shared set-up.
struct CdkSourceComponentSetup {
    const char* name;
    size_t private_size;            // of the component's record, derived from CdkSourceComponentPrivate
    std::atomic<int>* instances;    // one instance of each component at a time
    OMX_ERRORTYPE (*destructor)(OMX_COMPONENTTYPE* handle);
    void (*buffer_callback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* output);
    OMX_ERRORTYPE (*message_handler)(OMX_COMPONENTTYPE* handle, OmxMessage* message);
    OMX_ERRORTYPE (*get_parameter)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    OMX_ERRORTYPE (*set_parameter)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    OMX_ERRORTYPE (*get_config)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    OMX_ERRORTYPE (*set_config)(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
    OMX_ERRORTYPE (*get_extension_index)(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE*);
};

// The component Init both share: the zeroed record, the base source, the
// instance count (a second instance is refused), port 0, the operations, the
// source's buffers, and a seek position at 0 with play speed 1. The record is
// in handle->pComponentPrivate whatever the result.
OMX_ERRORTYPE cdk_source_component_init(OMX_COMPONENTTYPE* handle, const CdkSourceComponentSetup& setup);
// The destructor's shared part: the source's demuxer and buffers, the instance.
void cdk_source_component_release(CdkSourceComponentPrivate* priv, std::atomic<int>& instances);
// GetParameter and SetParameter as both answer them: a null record refused,
// the shared indexes answered, the others left to the base component.
OMX_ERRORTYPE cdk_source_component_get_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR record);
OMX_ERRORTYPE cdk_source_component_set_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR record);
// The SetConfig indexes both answer the same way (seek position, fast stop,
// play speed, 0x7F00007B); false for the others.
bool cdk_source_component_set_config(CdkSourceComponentPrivate* priv, OMX_INDEXTYPE index, OMX_PTR record,
                                     OMX_ERRORTYPE* result);
