/*
 * Implements a plain component, a source, a filter and a sink for tests, along with the
 * application that drives them. Each Init attaches a zeroed private record, runs the base
 * constructor, then installs its test state, its hooks and its ports, in that order. Buffer
 * callbacks run on numbered words and keep their counters under the state's lock, while a gate can
 * stop the filter or the sink at a chosen word. TestApp receives the components' callbacks, stores
 * them under its own lock and lets a test wait until they satisfy a condition.
 */
#include "omx_test_components.h"

#include "common_api/cdk/src/container/audio/soc_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

// Blocks the calling thread when the buffer starts with hold_at. The wait gives up the lock, so
// release() and wait_holding() can get in while the callback is held.
void TestGate::wait_if_held(long first_word)
{
    std::unique_lock<std::mutex> guard(lock);
    if (first_word != hold_at || released)
        return;
    holding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    holding = false;
}

// released stays set, so a release that comes before the held word lets that word pass later
// without stopping.
void TestGate::release()
{
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
}

// Sees only a hold in progress: once the held thread has gone on, holding is false again and this
// waits out its timeout.
bool TestGate::wait_holding(std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return holding; });
}

bool TestSinkState::wait_count(long at_least, std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return count >= at_least; });
}

long TestSinkState::consumed()
{
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

namespace {

// A buffer with fewer than 4 filled bytes reads as word 0, so a gate with hold_at 0 matches an
// empty buffer as well as the one that starts with word 0.
OMX_U32 first_word(const OMX_BUFFERHEADERTYPE* header)
{
    OMX_U32 word = 0;
    if (header->nFilledLen >= sizeof word)
        std::memcpy(&word, header->pBuffer + header->nOffset, sizeof word);
    return word;
}

OMX_ERRORTYPE plain_destructor(OMX_COMPONENTTYPE* handle)
{
    // The private record came from calloc, so no C++ destructor runs for it and the state made
    // with new has to be deleted by hand, before the base destructor takes over.
    auto* priv = static_cast<TestPlainPrivate*>(omx_private(handle));
    omx_destroy_ports(priv);
    delete priv->test;
    priv->test = nullptr;
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE plain_message_handler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    TestPlainState* st = plain_state(handle);
    {
        std::lock_guard<std::mutex> guard(st->lock);
        // Counted before the base handler runs, so begun can include a message whose handling is
        // still blocked or unfinished.
        st->begun++;
        st->changed.notify_all();
    }
    return omx_base_component_MessageHandler(handle, message);
}

OMX_ERRORTYPE source_message_handler(OMX_COMPONENTTYPE* handle, OmxMessage* message)
{
    OmxComponentPrivate* priv = omx_private(handle);
    OMX_ERRORTYPE fail = source_state(handle)->fail_idle;
    // Fails just the change from Loaded to Idle. Other commands, and the same command from another
    // state, reach the base handler even while fail_idle is set.
    if (fail != OMX_ErrorNone && message->command == OMX_CommandStateSet && message->param == OMX_StateIdle &&
        priv->state == OMX_StateLoaded) {
        omx_send_event(priv, OMX_EventError, fail, 0, nullptr);
        return fail;
    }
    return omx_base_component_MessageHandler(handle, message);
}

OMX_ERRORTYPE source_destructor(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<TestSourcePrivate*>(omx_private(handle));
    omx_destroy_ports(priv);
    delete priv->test;
    priv->test = nullptr;
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE filter_destructor(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<TestFilterPrivate*>(omx_private(handle));
    omx_destroy_ports(priv);
    delete priv->test;
    priv->test = nullptr;
    return omx_base_component_Destructor(handle);
}

OMX_ERRORTYPE sink_destructor(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<TestSinkPrivate*>(omx_private(handle));
    omx_destroy_ports(priv);
    delete priv->test;
    priv->test = nullptr;
    return omx_base_component_Destructor(handle);
}

// Fills one header per call. With words = 4 and produced = 2 it writes 8, 9, 10, 11, sets
// nFilledLen to 16 and the time stamp to 2. words * 4 must fit in the buffer, which means at most
// 16 words for one of kTestBufferSize.
void source_callback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* out)
{
    TestSourceState* st = source_state(handle);
    std::unique_lock<std::mutex> guard(st->lock);
    st->calls++;
    st->last_header = out;
    // The first call returns with its header unfilled. The second one records its header too,
    // clears the flag and goes on to fill it, so offered ends with two entries that show which
    // header came after the empty one.
    if (st->leave_empty_once) {
        st->offered.push_back(out);
        if (st->offered.size() == 1)
            return;
        st->leave_empty_once = false;
    }
    out->nOffset = 0;
    if (st->total < 0 || st->produced < st->total) {
        OMX_U32 words = static_cast<OMX_U32>(st->words);
        for (OMX_U32 i = 0; i < words; i++) {
            OMX_U32 value = static_cast<OMX_U32>(st->produced) * words + i;
            std::memcpy(out->pBuffer + i * sizeof value, &value, sizeof value);
        }
        out->nFilledLen = words * sizeof(OMX_U32);
        out->nTimeStamp = st->produced;
        st->produced++;
        if (st->eos_on_last && st->produced == st->total) {
            out->nFlags |= OMX_BUFFERFLAG_EOS;
            out->nVendorError = st->eos_vendor_error;
            st->eos_sent++;
        }
    } else if (st->eos_sent < st->eos_headers + (st->eos_on_last ? 1 : 0)) {
        // A flag on the last data buffer was already counted in eos_sent, so the limit is one
        // higher in that case: eos_on_last with eos_headers = 1 sends the flagged data buffer and
        // then one empty header. With total = 0 no data buffer carries the flag and both are empty
        // headers.
        out->nFilledLen = 0;
        out->nFlags = OMX_BUFFERFLAG_EOS;
        out->nVendorError = st->eos_vendor_error;
        st->eos_sent++;
    } else {
        // Unlocked before the sleep so that a test can read or change the state during the pause.
        guard.unlock();
        // Nothing more to send: the loop offers the same header again, so pace it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    st->changed.notify_all();
}

void filter_callback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out)
{
    TestFilterState* st = filter_state(handle);
    // Checked on each pass at the current offset, so a hold can stop in the middle of an input:
    // with 4-word buffers and chunk_words = 3, hold_at = 3 stops the second pass over the first
    // buffer.
    st->gate.wait_if_held(first_word(in));
    // The smallest of what is left, the chunk and the output's room. A 16-byte input with
    // chunk_words = 3 goes out as 12 bytes, leaving offset 12 and length 4, then as 4 bytes, after
    // which the offset returns to 0.
    OMX_U32 n = std::min<OMX_U32>({in->nFilledLen, static_cast<OMX_U32>(st->chunk_words) * 4, out->nAllocLen});
    std::memcpy(out->pBuffer, in->pBuffer + in->nOffset, n);
    out->nOffset = 0;
    out->nFilledLen = n;
    in->nOffset += n;
    in->nFilledLen -= n;
    if (in->nFilledLen == 0)
        in->nOffset = 0;
    std::lock_guard<std::mutex> guard(st->lock);
    st->calls++;
}

void sink_callback(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in)
{
    TestSinkState* st = sink_state(handle);
    // Comes before the state's lock is taken, so consumed() and wait_count() still work while the
    // callback is held.
    st->gate.wait_if_held(first_word(in));
    std::lock_guard<std::mutex> guard(st->lock);
    // Takes whole words only: a length of 10 gives the words at 0 and 4, and the last 2 bytes are
    // dropped.
    for (OMX_U32 at = 0; at + 4 <= in->nFilledLen; at += 4) {
        OMX_U32 word;
        std::memcpy(&word, in->pBuffer + in->nOffset + at, sizeof word);
        // last starts at -1, so word 0 is in order, and a repeated word counts as out of order.
        // Each word is compared with its direct predecessor: 5, 3, 4 counts one fault, not two.
        if (static_cast<long>(word) <= st->last)
            st->out_of_order++;
        st->last = word;
        st->count++;
        if (st->record_all)
            st->words.push_back(word);
    }
    in->nFilledLen = 0;
    in->nOffset = 0;
    st->changed.notify_all();
}

// A held callback would keep the flush hand-shake waiting: a flush lets it go,
// as the player's sink lets go of its wait on the output queue.
OMX_ERRORTYPE filter_flush(OmxPort* port)
{
    filter_state(port->component)->gate.release();
    return base_port_FlushProcessingBuffers(port);
}

OMX_ERRORTYPE sink_flush(OmxPort* port)
{
    sink_state(port->component)->gate.release();
    return base_port_FlushProcessingBuffers(port);
}

// Numbers the audio ports from 0 and the others after them, so the sink's (1, 1) gives audio port
// 0 and clock port 1. The slots are null until a port constructor fills them, and the extra one
// keeps the allocation above zero size even without ports.
OMX_ERRORTYPE make_ports(OmxComponentPrivate* priv, OMX_U32 audio, OMX_U32 other)
{
    priv->port_types[OMX_PortDomainAudio].nPorts = audio;
    priv->port_types[OMX_PortDomainAudio].nStartPortNumber = 0;
    priv->port_types[OMX_PortDomainOther].nPorts = other;
    priv->port_types[OMX_PortDomainOther].nStartPortNumber = audio;
    priv->ports = static_cast<OmxPort**>(SOC_calloc(audio + other + 1, sizeof(OmxPort*)));
    return priv->ports != nullptr ? OMX_ErrorNone : OMX_ErrorInsufficientResources;
}

// Zero-fills the record without running a constructor, so Private must be valid as all zero bytes.
// It has to come before the base constructor, which is given only the handle to find the record
// by.
template <typename Private>
Private* attach(OMX_COMPONENTTYPE* handle)
{
    auto* priv = static_cast<Private*>(SOC_calloc(1, sizeof(Private)));
    handle->pComponentPrivate = priv;
    return priv;
}

}  // namespace

TestSourceState* source_state(OMX_HANDLETYPE handle)
{
    // The cast is unchecked: the handle must come from the Init that belongs to this accessor, and
    // the result is null until that Init has created the state.
    return static_cast<TestSourcePrivate*>(omx_private(handle))->test;
}
TestFilterState* filter_state(OMX_HANDLETYPE handle)
{
    return static_cast<TestFilterPrivate*>(omx_private(handle))->test;
}
TestSinkState* sink_state(OMX_HANDLETYPE handle) { return static_cast<TestSinkPrivate*>(omx_private(handle))->test; }
OmxPort* port_of(OMX_HANDLETYPE handle, OMX_U32 index) { return omx_private(handle)->ports[index]; }
TestPlainState* plain_state(OMX_HANDLETYPE handle) { return static_cast<TestPlainPrivate*>(omx_private(handle))->test; }

bool TestPlainState::wait_begun(int at_least, std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return begun >= at_least; });
}

// Ports below inputs are inputs and the rest outputs: with 1 and 2, port 0 is an input and ports 1
// and 2 are outputs. On an error the parts already built stay attached to the handle, and
// TestApp::create tears them down.
OMX_ERRORTYPE test_plain_Init(OMX_COMPONENTTYPE* handle, const char* name, int inputs, int outputs)
{
    auto* priv = attach<TestPlainPrivate>(handle);
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = omx_base_component_Constructor(handle, name);
    if (err != OMX_ErrorNone)
        return err;
    priv->test = new TestPlainState;
    // Installed after the base constructor so that nothing it sets can replace them.
    priv->destructor = plain_destructor;
    priv->message_handler = plain_message_handler;
    if ((err = make_ports(priv, inputs + outputs, 0)) != OMX_ErrorNone)
        return err;
    for (int i = 0; i < inputs + outputs; i++) {
        err = base_audio_port_Constructor(handle, &priv->ports[i], i, i < inputs ? OMX_TRUE : OMX_FALSE);
        if (err != OMX_ErrorNone)
            return err;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE test_source_Init(OMX_COMPONENTTYPE* handle)
{
    auto* priv = attach<TestSourcePrivate>(handle);
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = omx_base_source_Constructor(handle, "OMX.test.source");
    if (err != OMX_ErrorNone)
        return err;
    priv->test = new TestSourceState;
    priv->destructor = source_destructor;
    priv->message_handler = source_message_handler;
    priv->buffer_callback = source_callback;
    if ((err = make_ports(priv, 1, 0)) != OMX_ErrorNone)
        return err;
    if ((err = base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_FALSE)) != OMX_ErrorNone)
        return err;
    // Set after the port constructor, so that these values replace whatever it put into the port
    // definition.
    priv->ports[0]->port_def.nBufferSize = kTestBufferSize;
    priv->ports[0]->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE test_filter_Init(OMX_COMPONENTTYPE* handle)
{
    auto* priv = attach<TestFilterPrivate>(handle);
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = omx_base_filter_Constructor(handle, "OMX.test.filter");
    if (err != OMX_ErrorNone)
        return err;
    priv->test = new TestFilterState;
    priv->destructor = filter_destructor;
    priv->buffer_callback = filter_callback;
    if ((err = make_ports(priv, 2, 0)) != OMX_ErrorNone)
        return err;
    for (OMX_U32 i = 0; i < 2; i++) {
        if ((err = base_audio_port_Constructor(handle, &priv->ports[i], i, i == 0 ? OMX_TRUE : OMX_FALSE)) !=
            OMX_ErrorNone)
            return err;
        priv->ports[i]->port_def.nBufferSize = kTestBufferSize;
        priv->ports[i]->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
        // Both ports get the hook, since a flush of either one could find the callback held at the
        // gate.
        priv->ports[i]->flush = filter_flush;
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE test_sink_Init(OMX_COMPONENTTYPE* handle)
{
    auto* priv = attach<TestSinkPrivate>(handle);
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    OMX_ERRORTYPE err = omx_base_sink_Constructor(handle, "OMX.test.sink");
    if (err != OMX_ErrorNone)
        return err;
    priv->test = new TestSinkState;
    priv->destructor = sink_destructor;
    priv->buffer_callback = sink_callback;
    if ((err = make_ports(priv, 1, 1)) != OMX_ErrorNone)
        return err;
    if ((err = base_audio_port_Constructor(handle, &priv->ports[0], 0, OMX_TRUE)) != OMX_ErrorNone)
        return err;
    if ((err = base_clock_port_Constructor(handle, &priv->ports[1], 1, OMX_TRUE)) != OMX_ErrorNone)
        return err;
    priv->ports[0]->port_def.nBufferSize = kTestBufferSize;
    priv->ports[0]->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    // Only the audio port releases the gate; a flush of the clock port leaves a held callback
    // where it is.
    priv->ports[0]->flush = sink_flush;
    return OMX_ErrorNone;
}

bool poll_until(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout, and it is tested once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TestApp::TestApp()
{
    callbacks_.EventHandler = on_event;
    callbacks_.EmptyBufferDone = on_empty_done;
    callbacks_.FillBufferDone = on_fill_done;
}

TestApp::~TestApp()
{
    // Components a failed test left running stay: tearing them down could hang.
    for (OMX_COMPONENTTYPE* handle : std::vector<OMX_COMPONENTTYPE*>(live_)) {
        // The loop walks a copy because destroy() erases from live_.
        OMX_STATETYPE state = OMX_StateInvalid;
        OMX_GetState(handle, &state);
        if (state == OMX_StateLoaded || state == OMX_StateInvalid)
            destroy(handle);
    }
}

OMX_COMPONENTTYPE* TestApp::create(const std::function<OMX_ERRORTYPE(OMX_COMPONENTTYPE*)>& init)
{
    // Zero-filled so that a null ComponentDeInit after a failed init shows that the base
    // constructor did not get far enough to have anything to tear down through it.
    auto* handle = static_cast<OMX_COMPONENTTYPE*>(std::calloc(1, sizeof(OMX_COMPONENTTYPE)));
    if (init(handle) != OMX_ErrorNone) {
        if (handle->ComponentDeInit != nullptr)
            handle->ComponentDeInit(handle);
        std::free(handle);
        return nullptr;
    }
    handle->SetCallbacks(handle, &callbacks_, this);
    // live_ is not guarded by lock_, so create() and destroy() belong on the test's own thread.
    live_.push_back(handle);
    return handle;
}

void TestApp::destroy(OMX_COMPONENTTYPE* handle)
{
    handle->ComponentDeInit(handle);
    std::free(handle);
    live_.erase(std::remove(live_.begin(), live_.end(), handle), live_.end());
}

std::vector<OmxEvent> TestApp::events()
{
    // Returns a copy, so the caller can walk it while component threads go on adding events.
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

// match runs with lock_ held and must not call TestApp methods that take it, because the mutex is
// not recursive.
int TestApp::count(const std::function<bool(const OmxEvent&)>& match)
{
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(), match));
}

// Evaluates the condition again after each new event or returned buffer. It runs without lock_
// because conditions usually call count() or emptied(), which take it.
bool TestApp::wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t seen;
        {
            // The total is taken before the condition is tested. If it was 5 and an event arrives
            // during the test, the wait below finds 6 and returns at once, so that event cannot be
            // slept through.
            std::lock_guard<std::mutex> guard(lock_);
            seen = events_.size() + emptied_.size() + filled_.size();
        }
        if (condition())
            return true;
        std::unique_lock<std::mutex> guard(lock_);
        bool moved = changed_.wait_until(guard, deadline, [&] {
            return events_.size() + emptied_.size() + filled_.size() != seen;
        });
        // One last test at the deadline covers conditions that depend on something other than
        // recorded callbacks, such as the sink's word count, whose changes do not wake this wait.
        if (!moved) {
            guard.unlock();
            return condition();
        }
    }
}

bool TestApp::wait_events(const std::function<bool(const OmxEvent&)>& match, int times, std::chrono::seconds timeout)
{
    return wait_until([&] { return count(match) >= times; }, timeout);
}

int TestApp::completions(OMX_HANDLETYPE component, OMX_COMMANDTYPE command, OMX_U32 data2)
{
    return count([&](const OmxEvent& e) {
        return e.component == component && e.event == OMX_EventCmdComplete && e.data1 == command && e.data2 == data2;
    });
}

int TestApp::errors(OMX_HANDLETYPE component, OMX_ERRORTYPE error)
{
    return count([&](const OmxEvent& e) {
        return e.component == component && e.event == OMX_EventError && e.data1 == error;
    });
}

bool TestApp::set_state(const std::vector<OMX_COMPONENTTYPE*>& order, OMX_STATETYPE target)
{
    // Counted for every component before the first command goes out, so a completion left from an
    // earlier change to the same state is not taken for this one: with 1 before, the wait needs 2.
    std::vector<int> before;
    for (OMX_COMPONENTTYPE* c : order)
        before.push_back(completions(c, OMX_CommandStateSet, target));
    // A refused command returns false at once, but components earlier in the order have already
    // been sent theirs and may still change state.
    for (OMX_COMPONENTTYPE* c : order)
        if (OMX_SendCommand(c, OMX_CommandStateSet, target, nullptr) != OMX_ErrorNone)
            return false;
    return wait_until([&] {
        for (size_t i = 0; i < order.size(); i++)
            if (completions(order[i], OMX_CommandStateSet, target) <= before[i])
                return false;
        return true;
    });
}

bool TestApp::set_state_one_by_one(const std::vector<OMX_COMPONENTTYPE*>& order, OMX_STATETYPE target)
{
    // Stops at the first failure, so the components after it get no command.
    for (OMX_COMPONENTTYPE* c : order)
        if (!set_state({c}, target))
            return false;
    return true;
}

std::vector<OMX_BUFFERHEADERTYPE*> TestApp::emptied()
{
    std::lock_guard<std::mutex> guard(lock_);
    return emptied_;
}

std::vector<OMX_BUFFERHEADERTYPE*> TestApp::filled()
{
    std::lock_guard<std::mutex> guard(lock_);
    return filled_;
}

void TestApp::clear_returned()
{
    // Leaves the recorded events alone; only the returned headers start again from none.
    std::lock_guard<std::mutex> guard(lock_);
    emptied_.clear();
    filled_.clear();
}

OMX_ERRORTYPE TestApp::on_event(OMX_HANDLETYPE component, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                OMX_U32 data2, OMX_PTR data)
{
    auto* self = static_cast<TestApp*>(app);
    OmxEvent recorded{component, event, data1, data2, data};
    // Called without lock_ so that the hook may use count() or events(), which will not include
    // this event yet. Once a waiter sees the event, its hook has finished.
    if (self->on_event_hook)
        self->on_event_hook(recorded);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->events_.push_back(recorded);
    self->changed_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE TestApp::on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* self = static_cast<TestApp*>(app);
    std::lock_guard<std::mutex> guard(self->lock_);
    // Keeps the pointer and not the contents, so a header that is sent again appears once per
    // return and shows its current fields.
    self->emptied_.push_back(header);
    self->changed_.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE TestApp::on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* header)
{
    auto* self = static_cast<TestApp*>(app);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->filled_.push_back(header);
    self->changed_.notify_all();
    return OMX_ErrorNone;
}
