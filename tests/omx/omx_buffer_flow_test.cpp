// A graph of the three test components, tunnelled and driven as the player's
// track graph is: source -> filter -> sink.
#include "omx_test_components.h"

#include "omx/OMX_Vendor.h"
#include "tests/support/bounded_run.h"
#include "tests/support/wait_until.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Graph {
    TestApp app;
    OMX_COMPONENTTYPE* source = nullptr;
    OMX_COMPONENTTYPE* filter = nullptr;
    OMX_COMPONENTTYPE* sink = nullptr;

    Graph()
    {
        source = app.create(test_source_Init);
        filter = app.create(test_filter_Init);
        sink = app.create(test_sink_Init);
    }

    TestSourceState& src() { return *source_state(source); }
    TestFilterState& flt() { return *filter_state(filter); }
    TestSinkState& snk() { return *sink_state(sink); }

    // Tunnels and disables the sink's clock port.
    bool connect()
    {
        if (OMX_SetupTunnel(source, 0, filter, 0) != OMX_ErrorNone ||
            OMX_SetupTunnel(filter, 1, sink, 0) != OMX_ErrorNone)
            return false;
        return OMX_SendCommand(sink, OMX_CommandPortDisable, 1, nullptr) == OMX_ErrorNone &&
               app.wait_until([&] { return app.completions(sink, OMX_CommandPortDisable, 1) == 1; });
    }
    // Connects and brings the graph to Idle.
    bool load() { return connect() && idle(); }
    // Consumers first: each input port is ready for its supplier's buffers.
    bool idle() { return app.set_state({sink, filter, source}, OMX_StateIdle); }
    // Consumers first, one at a time, so that no data arrives at a component still in Idle.
    bool start() { return app.set_state_one_by_one({sink, filter, source}, OMX_StateExecuting); }
    bool stop() { return app.set_state({source, filter, sink}, OMX_StateIdle); }
    bool pause() { return app.set_state({source, filter, sink}, OMX_StatePause); }
    bool resume() { return app.set_state({source, filter, sink}, OMX_StateExecuting); }
    bool unload() { return app.set_state({sink, filter, source}, OMX_StateLoaded); }

    void destroy()
    {
        for (OMX_COMPONENTTYPE* c : {source, filter, sink})
            app.destroy(c);
    }

    int flag_events(OMX_HANDLETYPE c)
    {
        return app.count([&](const OmxEvent& e) { return e.component == c && e.event == OMX_EventBufferFlag; });
    }
    int error_events()
    {
        return app.count([](const OmxEvent& e) { return e.event == OMX_EventError; });
    }

    // Every header is back with its supplier, none held or queued elsewhere.
    void expect_all_headers_home()
    {
        EXPECT_EQ(getquenelem(port_of(source, 0)->buffer_queue), 4);
        EXPECT_EQ(port_of(source, 0)->assigned_buffers, 4u);
        EXPECT_EQ(getquenelem(port_of(filter, 1)->buffer_queue), 4);
        EXPECT_EQ(getquenelem(port_of(filter, 0)->buffer_queue), 0);
        EXPECT_EQ(getquenelem(port_of(sink, 0)->buffer_queue), 0);
    }
};

std::string first_difference(const std::vector<OMX_U32>& got, OMX_U32 count)
{
    for (size_t i = 0; i < got.size() && i < count; i++)
        if (got[i] != i)
            return "at " + std::to_string(i) + " got " + std::to_string(got[i]) + " of " + std::to_string(got.size());
    return "sizes " + std::to_string(got.size()) + " of " + std::to_string(count);
}

std::vector<OMX_U32> numbers(OMX_U32 count)
{
    std::vector<OMX_U32> all(count);
    for (OMX_U32 i = 0; i < count; i++)
        all[i] = i;
    return all;
}

// A filter without tunnels, its four input and four output headers the
// application's own.
struct AppFilter {
    TestApp app;
    OMX_COMPONENTTYPE* f = nullptr;
    OMX_BUFFERHEADERTYPE* in[4] = {};
    OMX_BUFFERHEADERTYPE* out[4] = {};
};

// Created, given its headers and brought to Executing.
void start_app_filter(AppFilter& a)
{
    a.f = a.app.create(test_filter_Init);
    ASSERT_EQ(OMX_SendCommand(a.f, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(OMX_AllocateBuffer(a.f, &a.in[i], 0, nullptr, kTestBufferSize), OMX_ErrorNone);
        ASSERT_EQ(OMX_AllocateBuffer(a.f, &a.out[i], 1, nullptr, kTestBufferSize), OMX_ErrorNone);
    }
    ASSERT_TRUE(a.app.wait_until([&] { return a.app.completions(a.f, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    ASSERT_TRUE(a.app.set_state({a.f}, OMX_StateExecuting));
}

// Back to Loaded with its headers freed, no error reported on the way; destroyed.
void close_app_filter(AppFilter& a)
{
    ASSERT_TRUE(a.app.set_state({a.f}, OMX_StateIdle));
    ASSERT_EQ(OMX_SendCommand(a.f, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(OMX_FreeBuffer(a.f, 0, a.in[i]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FreeBuffer(a.f, 1, a.out[i]), OMX_ErrorNone);
    }
    ASSERT_TRUE(a.app.wait_until([&] { return a.app.completions(a.f, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    EXPECT_EQ(a.app.count([](const OmxEvent& e) { return e.event == OMX_EventError; }), 0);
    a.app.destroy(a.f);
}

// Four numbered words from `first` on.
void fill(OMX_BUFFERHEADERTYPE* b, OMX_U32 first)
{
    for (OMX_U32 w = 0; w < 4; w++) {
        OMX_U32 value = first + w;
        std::memcpy(b->pBuffer + 4 * w, &value, 4);
    }
    b->nFilledLen = 16;
    b->nOffset = 0;
}

}  // namespace

// Numbered buffers arrive in order, none lost or doubled, whichever way the
// end of stream comes; the filter reports the end once, the sink once per
// end-of-stream header and never before the last data.
TEST(OmxBufferFlow, EndOfStreamComesAfterTheLastData)
{
    const struct {
        bool eos_on_last;
        int eos_headers;
        int chunk_words;
        OMX_U32 vendor_error;
        int sink_ends;
    } cases[] = {
        {true, 0, 3, 0, 1},
        {true, 0, 4, 0, 1},
        {false, 1, 3, 0, 1},
        {false, 3, 4, 0x9000001E, 3},
        {true, 2, 3, 0x9000001D, 3},
    };
    constexpr long kBuffers = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "eos on last " << c.eos_on_last << ", eos headers " << c.eos_headers
                                        << ", chunk " << c.chunk_words);
        Graph g;
        g.src().total = kBuffers;
        g.src().eos_on_last = c.eos_on_last;
        g.src().eos_headers = c.eos_headers;
        g.src().eos_vendor_error = c.vendor_error;
        g.flt().chunk_words = c.chunk_words;
        std::vector<long> consumed_at_end;
        std::mutex ends_lock;
        g.app.on_event_hook = [&](const OmxEvent& e) {
            if (e.component == g.sink && e.event == OMX_EventBufferFlag) {
                std::lock_guard<std::mutex> guard(g.snk().lock);
                std::lock_guard<std::mutex> ends(ends_lock);
                consumed_at_end.push_back(g.snk().count);
            }
        };
        ASSERT_TRUE(g.load());
        ASSERT_TRUE(g.start());
        ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) >= c.sink_ends; }));
        ASSERT_TRUE(g.stop());
        ASSERT_TRUE(g.unload());

        EXPECT_EQ(g.snk().words, numbers(kBuffers * 4));
        std::vector<OmxEvent> events = g.app.events();
        int filter_ends = 0, sink_ends = 0, source_ends = 0;
        for (const OmxEvent& e : events) {
            if (e.event != OMX_EventBufferFlag)
                continue;
            if (e.component == g.filter) {
                filter_ends++;
                EXPECT_EQ(e.data1, 1u);
                EXPECT_EQ(e.data2, OMX_BUFFERFLAG_EOS);
            } else if (e.component == g.sink) {
                // The vendor error goes with the end the filter reports, not with the repeats.
                EXPECT_EQ(e.data1, sink_ends == 0 ? c.vendor_error : 0u);
                EXPECT_EQ(e.data2, OMX_BUFFERFLAG_EOS);
                sink_ends++;
            } else if (e.component == g.source) {
                source_ends++;
            }
        }
        EXPECT_EQ(filter_ends, 1);
        EXPECT_EQ(sink_ends, c.sink_ends);
        EXPECT_EQ(source_ends, c.sink_ends);
        ASSERT_FALSE(consumed_at_end.empty());
        for (long consumed : consumed_at_end)
            EXPECT_EQ(consumed, kBuffers * 4);
        EXPECT_EQ(g.error_events(), 0);
        g.destroy();
    }
}

// However many buffers a tunnel has, the flow never stalls: a supplier asleep
// for its headers is woken by the returns that still come, or by the last
// one; the sink, held at one buffer and released, hands its headers back one
// at a time as a sink waiting on a full output queue does.
TEST(OmxBufferFlow, EveryTunnelBufferCountFlowsToTheEnd)
{
    constexpr long kBuffers = 40;
    for (OMX_U32 count : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << count << " buffers per tunnel");
        Graph g;
        g.src().total = kBuffers;
        g.snk().gate.hold_at = 4 * 10;  // the buffer that starts with word 40
        for (OmxPort* port : {port_of(g.source, 0), port_of(g.filter, 0), port_of(g.filter, 1), port_of(g.sink, 0)}) {
            port->port_def.nBufferCountMin = count;
            port->port_def.nBufferCountActual = count;
        }
        ASSERT_TRUE(g.load());
        ASSERT_TRUE(g.start());
        ASSERT_TRUE(g.snk().gate.wait_holding(20s));
        g.snk().gate.release();
        ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) == 1; }));
        ASSERT_TRUE(g.stop());
        EXPECT_EQ(getquenelem(port_of(g.source, 0)->buffer_queue), static_cast<int>(count));
        EXPECT_EQ(getquenelem(port_of(g.filter, 1)->buffer_queue), static_cast<int>(count));
        ASSERT_TRUE(g.unload());
        EXPECT_EQ(g.snk().words, numbers(kBuffers * 4));
        EXPECT_EQ(g.error_events(), 0);
        g.destroy();
    }
}

TEST(OmxBufferFlow, SourceHeaderLeftEmptyIsOfferedAgain)
{
    Graph g;
    g.src().total = 5;
    g.src().leave_empty_once = true;
    ASSERT_TRUE(g.load());
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) == 1; }));
    ASSERT_TRUE(g.stop());
    ASSERT_TRUE(g.unload());
    ASSERT_EQ(g.src().offered.size(), 2u);
    EXPECT_EQ(g.src().offered[0], g.src().offered[1]);
    EXPECT_EQ(g.snk().words, numbers(20));
    g.destroy();
}

// A mark sent to the source travels with the data and is reported once, by its target.
TEST(OmxBufferFlow, MarkIsReportedOnceByItsTarget)
{
    for (int target = 0; target < 3; target++) {
        SCOPED_TRACE(target);
        Graph g;
        OMX_COMPONENTTYPE* targets[] = {g.source, g.filter, g.sink};
        static int mark_data;
        g.src().total = 20;
        ASSERT_TRUE(g.load());
        OMX_MARKTYPE mark = {targets[target], &mark_data};
        ASSERT_EQ(OMX_SendCommand(g.source, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
        ASSERT_TRUE(g.start());
        ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) == 1; }));
        ASSERT_TRUE(g.stop());
        ASSERT_TRUE(g.unload());
        std::vector<OmxEvent> marks;
        for (const OmxEvent& e : g.app.events())
            if (e.event == OMX_EventMark)
                marks.push_back(e);
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].component, targets[target]);
        EXPECT_EQ(marks[0].data, &mark_data);
        EXPECT_EQ(g.snk().words, numbers(80));
        g.destroy();
    }
}

// Pausing keeps the data the buffer loops hold: the sink takes its next
// header while paused and consumes it after the resume.
TEST(OmxBufferFlow, PauseKeepsTheDataTheSinkHolds)
{
    Graph g;
    constexpr long kBuffers = 40;
    g.src().total = kBuffers;
    g.src().eos_headers = 1;
    g.snk().gate.hold_at = 40;  // the output that starts with buffer 10
    ASSERT_TRUE(g.load());
    ASSERT_TRUE(g.start());
    ASSERT_TRUE(g.snk().gate.wait_holding(20s));
    OmxQueue* waiting = port_of(g.sink, 0)->buffer_queue;
    ASSERT_TRUE(poll_until([&] { return getquenelem(waiting) == 3; }));
    ASSERT_TRUE(g.pause());
    g.snk().gate.release();
    // The sink finishes the held header and takes the next one while paused.
    ASSERT_TRUE(poll_until([&] { return getquenelem(waiting) < 3; }));
    ASSERT_TRUE(g.resume());
    ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) == 1; }));
    ASSERT_TRUE(g.stop());
    ASSERT_TRUE(g.unload());
    EXPECT_EQ(g.snk().words, numbers(kBuffers * 4));
    EXPECT_EQ(g.error_events(), 0);
    g.destroy();
}

TEST(OmxBufferFlow, PausesWhileFlowingLoseNothing)
{
    Graph g;
    constexpr long kBuffers = 1500;
    g.src().total = kBuffers;
    g.src().eos_headers = 1;
    ASSERT_TRUE(g.load());
    ASSERT_TRUE(g.start());
    for (long k = 1; k <= 8; k++) {
        ASSERT_TRUE(g.snk().wait_count(k * 600, 20s));
        ASSERT_TRUE(g.pause());
        ASSERT_TRUE(g.resume());
    }
    ASSERT_TRUE(g.app.wait_until([&] { return g.flag_events(g.sink) == 1; }));
    ASSERT_TRUE(g.stop());
    ASSERT_TRUE(g.unload());
    EXPECT_EQ(g.snk().words, numbers(kBuffers * 4)) << first_difference(g.snk().words, kBuffers * 4);
    EXPECT_EQ(g.error_events(), 0);
    g.destroy();
}

// Stops, restarts, pauses, port disable and enable and reloads while data
// flows: every stop brings every header home, the data stays in order, and
// nothing leaks.
TEST(OmxBufferFlow, RepeatedCyclesKeepOrderAndBringEveryHeaderHome)
{
    Graph g;
    g.snk().record_all = false;
    ASSERT_TRUE(g.load());
    long target = 0;
    auto flow_on = [&] {
        target = g.snk().consumed() + 200;
        return g.snk().wait_count(target, 20s);
    };
    for (int load = 0; load < 2; load++) {
        if (load > 0) {
            ASSERT_TRUE(g.idle());
        }
        ASSERT_TRUE(g.start());
        ASSERT_TRUE(flow_on());
        for (int cycle = 0; cycle < 4; cycle++) {
            SCOPED_TRACE(cycle);
            ASSERT_TRUE(g.stop());
            g.expect_all_headers_home();
            ASSERT_TRUE(g.start());
            ASSERT_TRUE(flow_on());

            ASSERT_TRUE(g.pause());
            ASSERT_TRUE(g.resume());
            ASSERT_TRUE(flow_on());

            // The consumer's port first, so that its buffers leave without complaint.
            ASSERT_EQ(OMX_SendCommand(g.sink, OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
            ASSERT_EQ(OMX_SendCommand(g.filter, OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
            ASSERT_TRUE(g.app.wait_until([&] {
                return g.app.completions(g.sink, OMX_CommandPortDisable, 0) == cycle + 1 + 4 * load &&
                       g.app.completions(g.filter, OMX_CommandPortDisable, 1) == cycle + 1 + 4 * load;
            }));
            EXPECT_EQ(port_of(g.sink, 0)->assigned_buffers, 0u);
            EXPECT_EQ(port_of(g.filter, 1)->assigned_buffers, 0u);
            ASSERT_EQ(OMX_SendCommand(g.sink, OMX_CommandPortEnable, 0, nullptr), OMX_ErrorNone);
            ASSERT_EQ(OMX_SendCommand(g.filter, OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
            ASSERT_TRUE(g.app.wait_until([&] {
                return g.app.completions(g.sink, OMX_CommandPortEnable, 0) == cycle + 1 + 4 * load &&
                       g.app.completions(g.filter, OMX_CommandPortEnable, 1) == cycle + 1 + 4 * load;
            }));
            ASSERT_TRUE(flow_on());
        }
        ASSERT_TRUE(g.stop());
        g.expect_all_headers_home();
        ASSERT_TRUE(g.unload());
    }
    EXPECT_EQ(g.snk().out_of_order, 0);
    EXPECT_EQ(g.error_events(), 0);
    g.destroy();
}

// Without tunnels the application gives and takes the buffers; a flush hands
// every one of them back, each once.
TEST(OmxBufferFlow, FlushReturnsEveryApplicationBuffer)
{
    AppFilter a;
    ASSERT_NO_FATAL_FAILURE(start_app_filter(a));
    TestApp& app = a.app;
    OMX_COMPONENTTYPE* f = a.f;
    OMX_BUFFERHEADERTYPE** in = a.in;
    OMX_BUFFERHEADERTYPE** out = a.out;
    // One input over two outputs: three words, then the last one.
    fill(in[0], 1);
    ASSERT_EQ(OMX_EmptyThisBuffer(f, in[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(f, out[0]), OMX_ErrorNone);
    ASSERT_EQ(OMX_FillThisBuffer(f, out[1]), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.filled().size() == 2 && app.emptied().size() == 1; }));
    EXPECT_EQ(app.filled()[0], out[0]);
    EXPECT_EQ(out[0]->nFilledLen, 12u);
    EXPECT_EQ(out[1]->nFilledLen, 4u);
    OMX_U32 last;
    std::memcpy(&last, out[1]->pBuffer, 4);
    EXPECT_EQ(last, 4u);

    ASSERT_TRUE(app.set_state({f}, OMX_StatePause));
    app.clear_returned();
    for (int i = 0; i < 4; i++) {
        fill(in[i], 100 + 4 * i);
        ASSERT_EQ(OMX_EmptyThisBuffer(f, in[i]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FillThisBuffer(f, out[i]), OMX_ErrorNone);
    }
    ASSERT_EQ(OMX_SendCommand(f, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] {
        return app.completions(f, OMX_CommandFlush, 0) == 1 && app.completions(f, OMX_CommandFlush, 1) == 1;
    }));
    std::vector<OMX_BUFFERHEADERTYPE*> emptied = app.emptied(), filled = app.filled();
    EXPECT_EQ(emptied.size(), 4u);
    EXPECT_EQ(filled.size(), 4u);
    EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(emptied.begin(), emptied.end()),
              std::set<OMX_BUFFERHEADERTYPE*>(in, in + 4));
    EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(filled.begin(), filled.end()),
              std::set<OMX_BUFFERHEADERTYPE*>(out, out + 4));

    close_app_filter(a);
}

// A filter waiting for an output header with an input at hand is not woken
// by more inputs; an output header and a flush still reach it, and the flush
// hands back the held input and those that came meanwhile.
TEST(OmxBufferFlow, FilterWaitingForAnOutputTakesItAndSeesTheFlush)
{
    AppFilter a;
    ASSERT_NO_FATAL_FAILURE(start_app_filter(a));
    TestApp& app = a.app;
    OMX_COMPONENTTYPE* f = a.f;
    OMX_BUFFERHEADERTYPE** in = a.in;
    OMX_BUFFERHEADERTYPE** out = a.out;
    for (int i = 0; i < 4; i++)
        fill(in[i], 10 * i);
    OmxComponentPrivate* priv = omx_private(f);
    tsem* wakes = priv->buffer_mgmt_sem;
    // The buffer thread's sleep for an output shows in no event: polled,
    // with a deadline. The units of inputs that came meanwhile may stay
    // counted: they were posted without waking it.
    auto asleep = [&] {
        return wait_until([&] { return wakes->waiters.load() == 1 && priv->awaited_port.load() == priv->ports[1]; },
                          20000);
    };
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(OMX_EmptyThisBuffer(f, in[i]), OMX_ErrorNone);
    ASSERT_TRUE(asleep());
    ASSERT_EQ(OMX_FillThisBuffer(f, out[0]), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.filled().size() == 1; }));
    EXPECT_EQ(out[0]->nFilledLen, 12u);
    OMX_U32 first;
    std::memcpy(&first, out[0]->pBuffer, 4);
    EXPECT_EQ(first, 0u);

    // Asleep again for an output, with the rest of the first input held; an
    // input that comes now leaves a unit the flush's wake-up must not count on.
    ASSERT_TRUE(asleep());
    ASSERT_EQ(OMX_EmptyThisBuffer(f, in[3]), OMX_ErrorNone);
    ASSERT_EQ(OMX_SendCommand(f, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] {
        return app.completions(f, OMX_CommandFlush, 0) == 1 && app.completions(f, OMX_CommandFlush, 1) == 1;
    }));
    std::vector<OMX_BUFFERHEADERTYPE*> emptied = app.emptied();
    EXPECT_EQ(std::set<OMX_BUFFERHEADERTYPE*>(emptied.begin(), emptied.end()),
              std::set<OMX_BUFFERHEADERTYPE*>(in, in + 4));
    EXPECT_EQ(emptied.size(), 4u);
    EXPECT_EQ(app.filled().size(), 1u);

    close_app_filter(a);
}

namespace {

// Idle to every component, suppliers first, as the player's graph sends it,
// with the source failing its change as a demuxer whose file cannot be opened.
void send_idle_with_failing_source(Graph& g)
{
    g.src().fail_idle = OMX_ErrorContentPipeOpenFailed;
    for (OMX_COMPONENTTYPE* c : {g.source, g.filter, g.sink})
        ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(g.app.wait_until([&] { return g.app.errors(g.source, OMX_ErrorContentPipeOpenFailed) == 1; }));
}

OMX_STATETYPE state_of(OMX_HANDLETYPE h)
{
    OMX_STATETYPE state = OMX_StateMax;
    OMX_GetState(h, &state);
    return state;
}

}  // namespace

// The consumers of a supplier whose change to Idle failed get no buffers:
// commanded back to Loaded, they give up the wait, report the abandoned Idle
// as an error and complete the Loaded; afterwards the graph works as before.
TEST(OmxBufferFlow, ConsumersOfAFailedSupplierReturnToLoadedWhenCommanded)
{
    run_bounded("return to Loaded", 20s, [] {
        Graph g;
        ASSERT_TRUE(g.connect());
        send_idle_with_failing_source(g);
        for (OMX_COMPONENTTYPE* c : {g.filter, g.sink})
            ASSERT_EQ(OMX_SendCommand(c, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(g.app.wait_until([&] {
            return g.app.completions(g.filter, OMX_CommandStateSet, OMX_StateLoaded) == 1 &&
                   g.app.completions(g.sink, OMX_CommandStateSet, OMX_StateLoaded) == 1;
        }));
        for (OMX_COMPONENTTYPE* c : {g.filter, g.sink}) {
            EXPECT_EQ(g.app.errors(c, OMX_ErrorPortUnresponsiveDuringAllocation), 1);
            EXPECT_EQ(g.app.completions(c, OMX_CommandStateSet, OMX_StateIdle), 0);
            EXPECT_EQ(state_of(c), OMX_StateLoaded);
        }
        // The failed supplier goes back to Loaded the same way.
        ASSERT_EQ(OMX_SendCommand(g.source, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(g.app.wait_until(
            [&] { return g.app.completions(g.source, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
        for (OMX_COMPONENTTYPE* c : {g.source, g.filter, g.sink})
            for (OMX_U32 port = 0; port < omx_port_count(omx_private(c)); port++)
                EXPECT_EQ(port_of(c, port)->assigned_buffers, 0u);
        // Once the supplier opens, the same components reach Idle and carry data.
        g.src().fail_idle = OMX_ErrorNone;
        ASSERT_TRUE(g.app.set_state({g.source, g.filter, g.sink}, OMX_StateIdle));
        ASSERT_TRUE(g.start());
        ASSERT_TRUE(g.snk().wait_count(100, 20s));
        ASSERT_TRUE(g.stop());
        ASSERT_TRUE(g.unload());
        EXPECT_EQ(g.snk().out_of_order, 0);
        g.destroy();
    });
}

// A component still waiting for the buffers of a failed supplier can be
// destroyed: its wait ends with the component.
TEST(OmxBufferFlow, ConsumerWaitingForAFailedSupplierCanBeDestroyed)
{
    run_bounded("destroying the waiting consumers", 20s, [] {
        Graph g;
        ASSERT_TRUE(g.connect());
        send_idle_with_failing_source(g);
        EXPECT_EQ(state_of(g.filter), OMX_StateLoaded);
        g.destroy();
    });
}
