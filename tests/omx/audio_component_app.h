// Drives one of the player's audio components on its own, the application
// giving and taking every buffer (no tunnel): a log of events and returned
// buffers in the order the component produced them, with a copy of each
// returned buffer's data.
#pragma once

#include "omx/OMX_Component.h"
#include "omx/OMX_Vendor.h"
#include "omx/omx_base_component.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct AppLogEntry {
    enum Kind { kEvent, kEmptied, kFilled } kind = kEvent;
    OMX_EVENTTYPE event = OMX_EventMax;
    OMX_U32 data1 = 0;
    OMX_U32 data2 = 0;
    OMX_BUFFERHEADERTYPE* header = nullptr;
    std::string data;  // filled: the bytes from nOffset
    OMX_U32 flags = 0;
    OMX_U32 vendor_error = 0;
    OMX_TICKS timestamp = 0;
    OMX_S32 codec_index = 0;
};

class AudioComponentApp {
public:
    explicit AudioComponentApp(OMX_ERRORTYPE (*init)(OMX_COMPONENTTYPE*));
    ~AudioComponentApp();
    AudioComponentApp(const AudioComponentApp&) = delete;
    AudioComponentApp& operator=(const AudioComponentApp&) = delete;

    OMX_ERRORTYPE init_result() const { return init_result_; }
    OMX_COMPONENTTYPE* handle() { return handle_; }

    // Loaded to Idle, allocating the application's buffers on every enabled
    // port; false when the component answered with an error.
    bool to_idle();
    // Buffers of this size on the port instead of the port's own.
    void buffer_size(OMX_U32 port, OMX_U32 size) { sizes_[port] = size; }
    bool to_state(OMX_STATETYPE state);
    // Back to Loaded, freeing the buffers.
    bool to_loaded();
    bool disable_port(OMX_U32 port);

    std::vector<OMX_BUFFERHEADERTYPE*>& buffers(OMX_U32 port) { return buffers_[port]; }
    // Gives every buffer of an output port to the component.
    void fill_all(OMX_U32 port);
    // Sends data on an input port: waits for a free header.
    bool empty(OMX_U32 port, const std::string& data, OMX_U32 flags = 0, OMX_TICKS timestamp = 0,
               OMX_U32 vendor_error = 0);
    // Gives a filled header back to the component (output ports keep circulating).
    void refill(OMX_BUFFERHEADERTYPE* header);

    std::vector<AppLogEntry> log();
    // Waits until `match` holds for the log.
    bool wait_until(const std::function<bool(const std::vector<AppLogEntry>&)>& match,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // The filled buffers so far, each given back to the component at once.
    void keep_filling(bool on) { keep_filling_ = on; }

private:
    static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR);
    static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);
    static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*);
    bool wait_completion(OMX_COMMANDTYPE command, OMX_U32 data2, size_t from);

    OMX_CALLBACKTYPE callbacks_;
    OMX_COMPONENTTYPE* handle_ = nullptr;
    OMX_ERRORTYPE init_result_ = OMX_ErrorNone;
    std::vector<OMX_BUFFERHEADERTYPE*> buffers_[2];
    OMX_U32 sizes_[2] = {0, 0};
    std::vector<OMX_BUFFERHEADERTYPE*> free_inputs_;
    std::atomic<bool> keep_filling_{true};  // read by the component's buffer thread
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<AppLogEntry> log_;
};
