// Small components built on the framework the way the player's components
// are (Init on a zero-filled handle, layered constructors, their own ports),
// and a test application that records every event and returned buffer.
//
// The source fills numbered buffers: buffer n holds the 32-bit words
// n*words .. n*words+words-1 and the time stamp n. The filter copies at most
// `chunk_words` words per call (so an input takes several passes), and the
// sink records every word it consumes.
#pragma once

#include "omx/omx_base_filter.h"
#include "omx/omx_base_port.h"
#include "omx/omx_base_sink.h"
#include "omx/omx_base_source.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Holds a buffer callback at one value until released (or until the port is flushed).
struct TestGate {
    std::mutex lock;
    std::condition_variable changed;
    long hold_at = -1;  // the first word of the buffer to hold; -1 none
    bool holding = false;
    bool released = false;

    void wait_if_held(long first_word);
    void release();
    bool wait_holding(std::chrono::seconds timeout);
};

struct TestSourceState {
    std::mutex lock;
    std::condition_variable changed;
    int words = 4;          // words per buffer
    long total = -1;        // buffers to send; -1 without end
    bool eos_on_last = false;  // the last data buffer carries the end of stream
    int eos_headers = 1;    // empty end-of-stream headers after the data
    long produced = 0;
    int eos_sent = 0;
    long calls = 0;
    OMX_BUFFERHEADERTYPE* last_header = nullptr;
    OMX_U32 eos_vendor_error = 0;  // carried by the end-of-stream headers
    bool leave_empty_once = false;  // the first call leaves the header empty without flags
    std::vector<OMX_BUFFERHEADERTYPE*> offered;  // headers offered while leave_empty_once applies
    // When set, the change from Loaded to Idle fails with it before any buffer
    // is given, as the player's demuxer fails when its file cannot be opened.
    OMX_ERRORTYPE fail_idle = OMX_ErrorNone;
};

struct TestFilterState {
    int chunk_words = 3;
    TestGate gate;
    std::mutex lock;
    long calls = 0;
};

struct TestSinkState {
    std::mutex lock;
    std::condition_variable changed;
    bool record_all = true;
    std::vector<OMX_U32> words;  // every word consumed, in order (record_all)
    long count = 0;              // words consumed
    long last = -1;              // last word consumed
    long out_of_order = 0;       // words not above the one before
    TestGate gate;

    bool wait_count(long at_least, std::chrono::seconds timeout);
    long consumed();
};

struct TestSourcePrivate : OmxBaseSourcePrivate {
    TestSourceState* test;
};
struct TestFilterPrivate : OmxBaseFilterPrivate {
    TestFilterState* test;
};
struct TestSinkPrivate : OmxBaseSinkPrivate {
    TestSinkState* test;
};

constexpr OMX_U32 kTestBufferSize = 64;

// A base component (no buffer loop) with `inputs` audio input ports followed by
// `outputs` audio output ports of the default size. Its message handler counts
// the messages it has begun (plain_state).
OMX_ERRORTYPE test_plain_Init(OMX_COMPONENTTYPE* handle, const char* name, int inputs, int outputs);
struct TestPlainState {
    std::mutex lock;
    std::condition_variable changed;
    int begun = 0;
    bool wait_begun(int at_least, std::chrono::seconds timeout);
};
struct TestPlainPrivate : OmxComponentPrivate {
    TestPlainState* test;
};
TestPlainState* plain_state(OMX_HANDLETYPE handle);
// Output port 0.
OMX_ERRORTYPE test_source_Init(OMX_COMPONENTTYPE* handle);
// Input port 0, output port 1 (left untunnelled, the application gives and takes its buffers).
OMX_ERRORTYPE test_filter_Init(OMX_COMPONENTTYPE* handle);
// Audio input port 0 and a clock port 1, like the player's sink.
OMX_ERRORTYPE test_sink_Init(OMX_COMPONENTTYPE* handle);

TestSourceState* source_state(OMX_HANDLETYPE handle);
TestFilterState* filter_state(OMX_HANDLETYPE handle);
TestSinkState* sink_state(OMX_HANDLETYPE handle);
OmxPort* port_of(OMX_HANDLETYPE handle, OMX_U32 index);

// Waits for a condition that no event announces (where a loop has got to),
// checking it every millisecond until the deadline.
bool poll_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20));

struct OmxEvent {
    OMX_HANDLETYPE component;
    OMX_EVENTTYPE event;
    OMX_U32 data1;
    OMX_U32 data2;
    OMX_PTR data;
};

class TestApp {
public:
    TestApp();
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Creates a component on a fresh handle and gives it this application's callbacks.
    OMX_COMPONENTTYPE* create(const std::function<OMX_ERRORTYPE(OMX_COMPONENTTYPE*)>& init);
    void destroy(OMX_COMPONENTTYPE* handle);

    std::vector<OmxEvent> events();
    int count(const std::function<bool(const OmxEvent&)>& match);
    bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Waits until `match` has been seen `times` times in all.
    bool wait_events(const std::function<bool(const OmxEvent&)>& match, int times,
                     std::chrono::seconds timeout = std::chrono::seconds(20));

    // Sends StateSet to each component in the given order, then waits for all
    // completions; false when a component answered otherwise.
    bool set_state(const std::vector<OMX_COMPONENTTYPE*>& order, OMX_STATETYPE target);
    // Sends StateSet to each one and waits for its completion before the next.
    bool set_state_one_by_one(const std::vector<OMX_COMPONENTTYPE*>& order, OMX_STATETYPE target);
    int completions(OMX_HANDLETYPE component, OMX_COMMANDTYPE command, OMX_U32 data2);
    int errors(OMX_HANDLETYPE component, OMX_ERRORTYPE error);

    std::vector<OMX_BUFFERHEADERTYPE*> emptied();  // headers given back by EmptyBufferDone
    std::vector<OMX_BUFFERHEADERTYPE*> filled();   // headers given back by FillBufferDone
    void clear_returned();

    // Called on the component's thread with every event, before it is recorded.
    std::function<void(const OmxEvent&)> on_event_hook;

    static OMX_ERRORTYPE on_event(OMX_HANDLETYPE component, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                  OMX_U32 data2, OMX_PTR data);
    static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE component, OMX_PTR app, OMX_BUFFERHEADERTYPE* header);
    static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE component, OMX_PTR app, OMX_BUFFERHEADERTYPE* header);

private:
    OMX_CALLBACKTYPE callbacks_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<OmxEvent> events_;
    std::vector<OMX_BUFFERHEADERTYPE*> emptied_;
    std::vector<OMX_BUFFERHEADERTYPE*> filled_;
    std::vector<OMX_COMPONENTTYPE*> live_;
};
