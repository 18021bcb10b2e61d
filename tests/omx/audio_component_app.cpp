/*
 * Runs one OpenMAX IL component through its states from the test's thread and records what it
 * answers. A state or port change sends a command, does any buffer work the change needs, then
 * waits for the matching completion event. The component's callbacks append to log_ under lock_
 * and signal changed_, and the waits here sleep on that pair. Input headers cycle between
 * free_inputs_ and the component, while filled output headers normally go back from inside the
 * callback. Headers exist only after to_idle(), so it comes ahead of empty() and fill_all().
 */
#include "audio_component_app.h"

#include "omx/omx_base_component.h"

#include <cstdlib>
#include <cstring>

AudioComponentApp::AudioComponentApp(OMX_ERRORTYPE (*init)(OMX_COMPONENTTYPE*))
{
    callbacks_.EventHandler = on_event;
    callbacks_.EmptyBufferDone = on_empty_done;
    callbacks_.FillBufferDone = on_fill_done;
    // Zeroed memory lets the failure path below tell whether init got as far as setting
    // ComponentDeInit.
    handle_ = static_cast<OMX_COMPONENTTYPE*>(std::calloc(1, sizeof(OMX_COMPONENTTYPE)));
    init_result_ = init(handle_);
    if (init_result_ != OMX_ErrorNone) {
        if (handle_->ComponentDeInit != nullptr)
            handle_->ComponentDeInit(handle_);
        std::free(handle_);
        handle_ = nullptr;
        return;
    }
    // Passing this as the app pointer is how the static callbacks find their instance.
    handle_->SetCallbacks(handle_, &callbacks_, this);
}

AudioComponentApp::~AudioComponentApp()
{
    if (handle_ == nullptr)
        return;
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_GetState(handle_, &state);
    // Steps down one state at a time, Executing or Pause to Idle, then Idle to Loaded. The state
    // is read again in between because the first step may fail.
    if (state == OMX_StateExecuting || state == OMX_StatePause)
        to_state(OMX_StateIdle);
    OMX_GetState(handle_, &state);
    if (state == OMX_StateIdle)
        to_loaded();
    // Buffers given to a component that never reached Idle.
    for (OMX_U32 port = 0; port < 2; port++)
        for (OMX_BUFFERHEADERTYPE* header : buffers_[port])
            OMX_FreeBuffer(handle_, port, header);
    handle_->ComponentDeInit(handle_);
    std::free(handle_);
}

// Looks only at entries from index `from`, which callers take before sending the command, so a
// quick completion is not missed and an older identical one is not counted. The first error event
// ends the wait with false, except OMX_ErrorPortUnpopulated, which is passed over.
bool AudioComponentApp::wait_completion(OMX_COMMANDTYPE command, OMX_U32 data2, size_t from)
{
    bool ok = false;
    bool done = wait_until([&](const std::vector<AppLogEntry>& log) {
        for (size_t i = from; i < log.size(); i++) {
            const AppLogEntry& e = log[i];
            if (e.kind != AppLogEntry::kEvent)
                continue;
            if (e.event == OMX_EventCmdComplete && e.data1 == command && e.data2 == data2) {
                ok = true;
                return true;
            }
            if (e.event == OMX_EventError && e.data1 != OMX_ErrorPortUnpopulated)
                return true;
        }
        return false;
    });
    return done && ok;
}

bool AudioComponentApp::to_idle()
{
    size_t from = log().size();
    // By the OpenMAX IL standard, Loaded to Idle completes only once every enabled port has its
    // buffers, so the command goes first, allocation follows and the wait comes last.
    if (OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr) != OMX_ErrorNone)
        return false;
    for (OMX_U32 port = 0; port < 2; port++) {
        OMX_PARAM_PORTDEFINITIONTYPE def;
        std::memset(&def, 0, sizeof def);
        setHeader(&def, sizeof def);
        def.nPortIndex = port;
        if (OMX_GetParameter(handle_, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone || !def.bEnabled)
            continue;
        for (OMX_U32 i = 0; i < def.nBufferCountActual; i++) {
            OMX_BUFFERHEADERTYPE* header = nullptr;
            OMX_U32 size = sizes_[port] != 0 ? sizes_[port] : def.nBufferSize;
            if (OMX_AllocateBuffer(handle_, &header, port, nullptr, size) != OMX_ErrorNone)
                break;
            buffers_[port].push_back(header);
            if (def.eDir == OMX_DirInput) {
                // on_empty_done() changes this list too; buffers_ is not touched by the callbacks
                // and takes no lock.
                std::lock_guard<std::mutex> guard(lock_);
                free_inputs_.push_back(header);
            }
        }
    }
    return wait_completion(OMX_CommandStateSet, OMX_StateIdle, from);
}

bool AudioComponentApp::to_state(OMX_STATETYPE state)
{
    size_t from = log().size();
    if (OMX_SendCommand(handle_, OMX_CommandStateSet, state, nullptr) != OMX_ErrorNone)
        return false;
    return wait_completion(OMX_CommandStateSet, state, from);
}

bool AudioComponentApp::to_loaded()
{
    size_t from = log().size();
    if (OMX_SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr) != OMX_ErrorNone)
        return false;
    // Idle to Loaded completes once the buffers are gone, so they are freed between command and
    // wait. Clearing both lists keeps the destructor from freeing a header twice and empty() from
    // using a freed one.
    for (OMX_U32 port = 0; port < 2; port++) {
        for (OMX_BUFFERHEADERTYPE* header : buffers_[port])
            OMX_FreeBuffer(handle_, port, header);
        buffers_[port].clear();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        free_inputs_.clear();
    }
    return wait_completion(OMX_CommandStateSet, OMX_StateLoaded, from);
}

bool AudioComponentApp::disable_port(OMX_U32 port)
{
    size_t from = log().size();
    if (OMX_SendCommand(handle_, OMX_CommandPortDisable, port, nullptr) != OMX_ErrorNone)
        return false;
    return wait_completion(OMX_CommandPortDisable, port, from);
}

void AudioComponentApp::fill_all(OMX_U32 port)
{
    for (OMX_BUFFERHEADERTYPE* header : buffers_[port])
        refill(header);
}

void AudioComponentApp::refill(OMX_BUFFERHEADERTYPE* header)
{
    header->nFilledLen = 0;
    header->nOffset = 0;
    header->nFlags = 0;
    OMX_FillThisBuffer(handle_, header);
}

bool AudioComponentApp::empty(OMX_U32 port, const std::string& data, OMX_U32 flags, OMX_TICKS timestamp,
                              OMX_U32 vendor_error)
{
    OMX_BUFFERHEADERTYPE* header = nullptr;
    {
        // The lock covers only the list, not the OMX_EmptyThisBuffer call further down, since
        // on_empty_done() takes the same mutex.
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::seconds(20), [&] { return !free_inputs_.empty(); }))
            return false;
        header = free_inputs_.front();
        free_inputs_.erase(free_inputs_.begin());
    }
    // Data longer than the header is cut: 5000 bytes into a 4096-byte buffer sends 4096, and the
    // call still returns true if the component accepts it.
    size_t n = std::min<size_t>(data.size(), header->nAllocLen);
    std::memcpy(header->pBuffer, data.data(), n);
    header->nFilledLen = static_cast<OMX_U32>(n);
    header->nOffset = 0;
    header->nFlags = flags;
    header->nTimeStamp = timestamp;
    header->nVendorError = vendor_error;
    header->nInputPortIndex = port;
    return OMX_EmptyThisBuffer(handle_, header) == OMX_ErrorNone;
}

std::vector<AppLogEntry> AudioComponentApp::log()
{
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

bool AudioComponentApp::wait_until(const std::function<bool(const std::vector<AppLogEntry>&)>& match,
                                   std::chrono::milliseconds timeout)
{
    // match runs with lock_ held, so it must not call log() or empty(), which lock the same mutex.
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return match(log_); });
}

OMX_ERRORTYPE AudioComponentApp::on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                          OMX_U32 data2, OMX_PTR)
{
    auto* self = static_cast<AudioComponentApp*>(app);
    AppLogEntry e;
    e.kind = AppLogEntry::kEvent;
    e.event = event;
    e.data1 = data1;
    e.data2 = data2;
    std::lock_guard<std::mutex> guard(self->lock_);
    self->log_.push_back(e);
    self->changed_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AudioComponentApp::on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* self = static_cast<AudioComponentApp*>(app);
    AppLogEntry e;
    e.kind = AppLogEntry::kEmptied;
    e.header = header;
    e.flags = header->nFlags;
    std::lock_guard<std::mutex> guard(self->lock_);
    self->log_.push_back(e);
    self->free_inputs_.push_back(header);
    self->changed_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AudioComponentApp::on_fill_done(OMX_HANDLETYPE component, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* self = static_cast<AudioComponentApp*>(app);
    AppLogEntry e;
    e.kind = AppLogEntry::kFilled;
    e.header = header;
    // Copied before the header goes back, as the component may then overwrite the buffer.
    e.data.assign(reinterpret_cast<const char*>(header->pBuffer + header->nOffset), header->nFilledLen);
    e.flags = header->nFlags;
    e.vendor_error = header->nVendorError;
    e.timestamp = header->nTimeStamp;
    e.codec_index = header->nCodecIndex;
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        self->log_.push_back(e);
        self->changed_.notify_all();
    }
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_GetState(component, &state);
    // Outside Executing the header stays with the application. The lock is already released here,
    // so a callback made during the refill can take it.
    if (self->keep_filling_ && state == OMX_StateExecuting) {
        header->nFilledLen = 0;
        header->nOffset = 0;
        header->nFlags = 0;
        OMX_FillThisBuffer(component, header);
    }
    return OMX_ErrorNone;
}
