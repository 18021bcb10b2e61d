/*
 * Checks how component ports form tunnels and how buffers are allocated, wrapped, queued, returned
 * and freed. Tests connect plain or sink components through the OMX calls, then compare events
 * with the ports' flags, slots and queues. Buffer calls depend on a pending change: allocation
 * belongs to a move from Loaded to Idle or to enabling a port, and freeing to a move to Loaded or
 * to disabling one. In a tunnel the supplying port allocates the data and its peer wraps it, so
 * both components have to change state together.
 */
#include "omx_test_components.h"

#include "omx/OMX_Vendor.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The port counts have no defaults here, since these tests depend on which side has the input and
// which the output.
OMX_COMPONENTTYPE* plain(TestApp& app, int inputs, int outputs, const char* name = "OMX.test.plain")
{
    return app.create([&](OMX_COMPONENTTYPE* h) { return test_plain_Init(h, name, inputs, outputs); });
}

// Zeroing gives null pointers and port index 0 as starting values. The header is written
// afterwards, or the memset would erase it.
template <typename T>
T record()
{
    T r;
    std::memset(&r, 0, sizeof r);
    setHeader(&r, sizeof r);
    return r;
}

// Asks through the public parameter call, so the answer can be compared with the port's own
// buffer_supplier field.
OMX_BUFFERSUPPLIERTYPE supplier_of(OMX_HANDLETYPE h, OMX_U32 port)
{
    auto s = record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
    s.nPortIndex = port;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamCompBufferSupplier, &s), OMX_ErrorNone);
    return s.eBufferSupplier;
}

// Matches any error code. A count of 0 at the end of a test therefore means that its whole run
// stayed free of error events.
bool is_error(const OmxEvent& e) { return e.event == OMX_EventError; }

}  // namespace

// Neither side states a preference, and the output becomes the supplier. Both ports record the
// same supplier, but the supplier flag is set on the output alone.
TEST(OmxTunnel, OutputSuppliesAndInputFollows)
{
    TestApp app;
    OMX_COMPONENTTYPE* out = plain(app, 0, 1);
    OMX_COMPONENTTYPE* in = plain(app, 1, 0);
    ASSERT_EQ(OMX_SetupTunnel(out, 0, in, 0), OMX_ErrorNone);
    OmxPort* o = port_of(out, 0);
    OmxPort* i = port_of(in, 0);
    EXPECT_EQ(o->tunnel_flags, OMX_PORT_FLAG_TUNNELLED | OMX_PORT_FLAG_SUPPLIER);
    EXPECT_EQ(o->buffer_supplier, OMX_BufferSupplyOutput);
    EXPECT_EQ(o->tunneled_component, in);
    EXPECT_EQ(o->tunnel_buffer_count, 4u);
    EXPECT_EQ(i->tunnel_flags, OMX_PORT_FLAG_TUNNELLED);
    EXPECT_EQ(i->buffer_supplier, OMX_BufferSupplyOutput);
    EXPECT_EQ(i->tunneled_component, out);
    EXPECT_EQ(i->tunnel_buffer_count, 4u);
    EXPECT_EQ(supplier_of(out, 0), OMX_BufferSupplyOutput);
    EXPECT_EQ(supplier_of(in, 0), OMX_BufferSupplyOutput);

    OmxTunnelFlagsRecord flags = {0, 0, 0};
    ASSERT_EQ(OMX_GetParameter(in, OMX_IndexVendorCompPropTunnelFlags, &flags), OMX_ErrorNone);
    EXPECT_EQ(flags.nTunnelFlags, OMX_PORT_FLAG_TUNNELLED);
    EXPECT_EQ(flags.eBufferSupplier, OMX_BufferSupplyOutput);

    // A request without a peer clears the tunnel.
    OMX_TUNNELSETUPTYPE setup = {0, OMX_BufferSupplyUnspecified};
    // The request goes to the input component directly, and the checks that follow look at that
    // side only.
    ASSERT_EQ(in->ComponentTunnelRequest(in, 0, nullptr, 0, &setup), OMX_ErrorNone);
    EXPECT_EQ(i->tunnel_flags, 0u);
    EXPECT_EQ(i->tunneled_component, nullptr);
    EXPECT_EQ(supplier_of(in, 0), OMX_BufferSupplyUnspecified);
    // The component has a single port, so index 1 is refused even though a peer is named.
    EXPECT_EQ(in->ComponentTunnelRequest(in, 1, out, 0, &setup), OMX_ErrorBadPortIndex);
    app.destroy(out);
    app.destroy(in);
}

TEST(OmxTunnel, ProprietaryFlagIsKeptWhenThePeerAnswers)
{
    TestApp app;
    OMX_COMPONENTTYPE* out = plain(app, 0, 1);
    OMX_COMPONENTTYPE* in = plain(app, 1, 0);
    // Set before the tunnel exists, so the set-up has to add its bits to the flags instead of
    // overwriting them.
    port_of(out, 0)->tunnel_flags = OMX_PORT_FLAG_PROPRIETARY;
    ASSERT_EQ(OMX_SetupTunnel(out, 0, in, 0), OMX_ErrorNone);
    EXPECT_EQ(port_of(out, 0)->tunnel_flags, OMX_PORT_FLAG_TUNNELLED | OMX_PORT_FLAG_SUPPLIER | OMX_PORT_FLAG_PROPRIETARY);
    app.destroy(out);
    app.destroy(in);
}

TEST(OmxTunnel, IncompatiblePortsAreRefused)
{
    TestApp app;
    OMX_COMPONENTTYPE* out = plain(app, 0, 1);
    OMX_COMPONENTTYPE* sink = app.create(test_sink_Init);
    // Audio to the sink's clock port.
    EXPECT_EQ(OMX_SetupTunnel(out, 0, sink, 1), OMX_ErrorPortsNotCompatible);
    // A refused set-up must leave the output unmarked, or it would later behave as a tunnelled
    // port without a partner.
    EXPECT_EQ(port_of(out, 0)->tunnel_flags, 0u);
    // A peer port whose coding is unusable.
    port_of(sink, 0)->port_def.format.audio.eEncoding = OMX_AUDIO_CodingMax;
    EXPECT_EQ(OMX_SetupTunnel(out, 0, sink, 0), OMX_ErrorPortsNotCompatible);
    // A peer port that does not exist.
    EXPECT_EQ(OMX_SetupTunnel(out, 0, sink, 4), OMX_ErrorPortsNotCompatible);
    app.destroy(out);
    app.destroy(sink);
}

// Follows one port from Loaded to Executing and back, with a wrong call tried at several stages.
// The sizes rely on the port's default of 262144 bytes.
TEST(OmxBuffers, AllocationRulesOfAnApplicationPort)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 0);
    OMX_BUFFERHEADERTYPE* b[5] = {};
    int app_data = 0;

    EXPECT_EQ(OMX_AllocateBuffer(h, &b[0], 0, nullptr, 262144), OMX_ErrorIncorrectStateTransition);  // Loaded
    // Allocation is allowed while this change is pending, and the calls below need no wait after
    // the command.
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    // One byte below the port's buffer size. It gets the same error code as a call in the wrong
    // state.
    EXPECT_EQ(OMX_AllocateBuffer(h, &b[0], 0, nullptr, 262143), OMX_ErrorIncorrectStateTransition);
    EXPECT_EQ(OMX_AllocateBuffer(h, &b[0], 1, nullptr, 262144), OMX_ErrorBadPortIndex);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(OMX_AllocateBuffer(h, &b[i], 0, &app_data, 262144), OMX_ErrorNone);
    EXPECT_EQ(b[0]->nSize, sizeof(OMX_BUFFERHEADERTYPE));
    EXPECT_EQ(b[0]->nVersion.s.nVersionMinor, 1);
    EXPECT_EQ(b[0]->nAllocLen, 262144u);
    EXPECT_EQ(b[0]->pAppPrivate, &app_data);
    EXPECT_EQ(b[0]->pPlatformPrivate, port_of(h, 0));
    EXPECT_EQ(b[0]->nInputPortIndex, 0u);
    // Reads the last byte of the buffer, which shows that the data has its full length and starts
    // out zeroed.
    EXPECT_EQ(b[0]->pBuffer[262143], 0);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    EXPECT_TRUE(port_is_populated(port_of(h, 0)));

    // Still in the change from Loaded: allowed, but no slot is free.
    testing::internal::CaptureStderr();
    EXPECT_EQ(OMX_AllocateBuffer(h, &b[4], 0, nullptr, 262144), OMX_ErrorInsufficientResources);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no available buffers"), std::string::npos);

    ASSERT_TRUE(app.set_state({h}, OMX_StateExecuting));
    // Freed while executing: the port reports that it lost its buffers, and frees.
    ASSERT_EQ(OMX_FreeBuffer(h, 0, b[0]), OMX_ErrorNone);
    // Checked without a wait, so the event has to be delivered before OMX_FreeBuffer returns.
    EXPECT_EQ(app.errors(h, OMX_ErrorPortUnpopulated), 1);
    EXPECT_EQ(port_of(h, 0)->assigned_buffers, 3u);

    // Headers arriving: a wrong size or direction is refused and nothing is queued.
    OMX_BUFFERHEADERTYPE* header = b[1];
    // The header fields are spoiled one after another and then restored, so the accepted call
    // further down uses the same header and proves that the refusals left it usable.
    header->nSize = 80;
    EXPECT_EQ(OMX_EmptyThisBuffer(h, header), OMX_ErrorBadParameter);
    header->nSize = sizeof(OMX_BUFFERHEADERTYPE);
    // Index 0 exists but is an input, and OMX_FillThisBuffer needs an output, so the direction
    // causes the refusal.
    header->nOutputPortIndex = 0;
    EXPECT_EQ(OMX_FillThisBuffer(h, header), OMX_ErrorBadPortIndex);
    header->nInputPortIndex = 3;
    EXPECT_EQ(OMX_EmptyThisBuffer(h, header), OMX_ErrorBadPortIndex);
    header->nInputPortIndex = 0;
    EXPECT_EQ(getquenelem(port_of(h, 0)->buffer_queue), 0);
    ASSERT_EQ(OMX_EmptyThisBuffer(h, header), OMX_ErrorNone);
    // The header stays queued because this component does not consume it, which leaves it for the
    // change to Idle to return.
    EXPECT_EQ(getquenelem(port_of(h, 0)->buffer_queue), 1);

    // The change to Idle gives it back; afterwards no buffer may be added.
    ASSERT_TRUE(app.set_state({h}, OMX_StateIdle));
    ASSERT_EQ(app.emptied().size(), 1u);
    EXPECT_EQ(app.emptied()[0], header);
    // The state is Idle as it was at the earlier attempt, but this time it was entered from
    // Executing. The answer is therefore the state error and not the lack of a free slot.
    EXPECT_EQ(OMX_AllocateBuffer(h, &b[4], 0, nullptr, 262144), OMX_ErrorIncorrectStateTransition);

    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    // Starts at 1 because b[0] was already freed while executing.
    for (int i = 1; i < 4; i++)
        ASSERT_EQ(OMX_FreeBuffer(h, 0, b[i]), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    // Still 1, from the buffer freed while executing: frees that belong to a change to Loaded do
    // not count as losing buffers.
    EXPECT_EQ(app.errors(h, OMX_ErrorPortUnpopulated), 1);
    EXPECT_EQ(port_of(h, 0)->headers, nullptr);
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    EXPECT_TRUE(app.wait_until([&] { return app.errors(h, OMX_ErrorSameState) == 1; }));
    app.destroy(h);
}

TEST(OmxBuffers, UseBufferWrapsTheCallersData)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 0, 1);
    port_of(h, 0)->port_def.nBufferSize = 32;
    // Static storage outlives the component, which keeps pointers into these arrays until the
    // headers are freed.
    static OMX_U8 data[4][32];
    OMX_BUFFERHEADERTYPE* b[4] = {};
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OMX_UseBuffer(h, &b[0], 0, nullptr, 31, data[0]), OMX_ErrorIncorrectStateTransition);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Given Buffer Size 31"), std::string::npos);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(OMX_UseBuffer(h, &b[i], 0, nullptr, 32, data[i]), OMX_ErrorNone);
        EXPECT_EQ(b[i]->pBuffer, data[i]);
        EXPECT_EQ(b[i]->nOutputPortIndex, 0u);
        // The port keeps a header of its own over the same data.
        EXPECT_NE(port_of(h, 0)->headers[i], b[i]);
        EXPECT_EQ(port_of(h, 0)->headers[i]->pBuffer, data[i]);
        // The flags record that the data belongs to the caller and the header to the port, so
        // freeing must release the header and leave the array alone.
        EXPECT_EQ(port_of(h, 0)->slot_states[i], OMX_SLOT_DATA_GIVEN | OMX_SLOT_HEADER_ALLOCATED);
    }
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (auto* header : b)
        ASSERT_EQ(OMX_FreeBuffer(h, 0, header), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    EXPECT_EQ(app.count(is_error), 0);
    app.destroy(h);
}

TEST(OmxBuffers, DisabledPortRefusesBuffersAndEnablingRepopulatesIt)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 0);
    port_of(h, 0)->port_def.nBufferSize = 16;
    OMX_BUFFERHEADERTYPE* b[4] = {};
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    for (auto& header : b)
        ASSERT_EQ(OMX_AllocateBuffer(h, &header, 0, nullptr, 16), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    ASSERT_TRUE(app.set_state({h}, OMX_StateExecuting));

    // A second round shows that disabling and enabling leave nothing behind that would upset the
    // next cycle.
    for (int round = 0; round < 2; round++) {
        // Completions of earlier rounds stay on record, so the wait below looks for a higher
        // count. In the second round this is 1 and the wait ends at 2.
        int disabled = app.completions(h, OMX_CommandPortDisable, 0);
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
        // Freed after the disable command. The same calls in Executing without it would raise
        // OMX_ErrorPortUnpopulated and break the final count of no errors.
        for (auto* header : b)
            ASSERT_EQ(OMX_FreeBuffer(h, 0, header), OMX_ErrorNone);
        ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandPortDisable, 0) > disabled; }));
        EXPECT_FALSE(port_is_enabled(port_of(h, 0)));
        EXPECT_FALSE(port_of(h, 0)->being_disabled);

        // Has a valid size and version and names port 0, so the disabled port is the one reason
        // left to refuse it.
        OMX_BUFFERHEADERTYPE stray = record<OMX_BUFFERHEADERTYPE>();
        testing::internal::CaptureStderr();
        EXPECT_EQ(OMX_EmptyThisBuffer(h, &stray), OMX_ErrorIncorrectStateOperation);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Port 0 is disabled"), std::string::npos);

        int enabled = app.completions(h, OMX_CommandPortEnable, 0);
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandPortEnable, 0, nullptr), OMX_ErrorNone);
        // The component is still executing. These allocations are accepted because the port is
        // being enabled, and they are what lets the enable command complete.
        for (auto& header : b)
            ASSERT_EQ(OMX_AllocateBuffer(h, &header, 0, nullptr, 16), OMX_ErrorNone);
        ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandPortEnable, 0) > enabled; }));
        EXPECT_TRUE(port_is_enabled(port_of(h, 0)));
        EXPECT_TRUE(port_is_populated(port_of(h, 0)));
    }
    ASSERT_TRUE(app.set_state({h}, OMX_StateIdle));
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (auto* header : b)
        ASSERT_EQ(OMX_FreeBuffer(h, 0, header), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    EXPECT_EQ(app.count(is_error), 0);
    app.destroy(h);
}

// Across a tunnel the supplier allocates the data, the peer wraps it, and the
// supplier's headers wait without units until it executes.
TEST(OmxBuffers, TunnelBuffersCirculateFromExecuting)
{
    TestApp app;
    OMX_COMPONENTTYPE* out = plain(app, 0, 1);
    OMX_COMPONENTTYPE* in = plain(app, 1, 0);
    for (OMX_COMPONENTTYPE* c : {out, in})
        port_of(c, 0)->port_def.nBufferSize = 128;
    ASSERT_EQ(OMX_SetupTunnel(out, 0, in, 0), OMX_ErrorNone);
    // Both components go together because the supplier hands its data to the peer, which takes
    // buffers only during its own change to Idle.
    ASSERT_TRUE(app.set_state({in, out}, OMX_StateIdle));
    OmxPort* o = port_of(out, 0);
    OmxPort* i = port_of(in, 0);
    EXPECT_EQ(getquenelem(o->buffer_queue), 4);
    // Four headers are queued but the semaphore has no units, so a thread waiting on it cannot
    // start on them before Executing.
    EXPECT_EQ(omx_sem_count(o->buffer_sem), 0u);
    for (int k = 0; k < 4; k++) {
        // The supplier's slot is marked for its data alone, while the peer's slot marks given data
        // and a header of its own. This split decides who frees what.
        EXPECT_EQ(o->slot_states[k], OMX_SLOT_DATA_ALLOCATED);
        EXPECT_EQ(i->slot_states[k], OMX_SLOT_DATA_GIVEN | OMX_SLOT_HEADER_ALLOCATED);
        EXPECT_NE(o->headers[k], i->headers[k]);
        EXPECT_EQ(o->headers[k]->pBuffer, i->headers[k]->pBuffer);
        EXPECT_EQ(o->headers[k]->nAllocLen, 128u);
    }
    EXPECT_TRUE(port_is_populated(o));
    EXPECT_TRUE(port_is_populated(i));

    ASSERT_TRUE(app.set_state({out}, OMX_StateExecuting));
    // Entering Executing adds one unit per queued header, which brings the semaphore into step
    // with the queue.
    EXPECT_EQ(omx_sem_count(o->buffer_sem), 4u);
    EXPECT_EQ(omx_private(out)->transient_state, OMX_TransStateNone);
    ASSERT_TRUE(app.set_state({out}, OMX_StateIdle));
    // After the return to Idle the supplier must hold its four headers again, or the change to
    // Loaded could not release them.
    EXPECT_EQ(getquenelem(o->buffer_queue), 4);
    ASSERT_TRUE(app.set_state({in, out}, OMX_StateLoaded));
    EXPECT_EQ(o->assigned_buffers, 0u);
    EXPECT_EQ(i->assigned_buffers, 0u);
    EXPECT_EQ(app.count(is_error), 0);
    app.destroy(out);
    app.destroy(in);
}

// A peer that never begins its change to Idle is asked 20 times, 50 ms apart.
TEST(OmxBuffers, SupplierGivesUpOnAPeerThatNeverTakesBuffers)
{
    TestApp app;
    OMX_COMPONENTTYPE* out = plain(app, 0, 1);
    OMX_COMPONENTTYPE* in = plain(app, 1, 0);
    for (OMX_COMPONENTTYPE* c : {out, in})
        port_of(c, 0)->port_def.nBufferSize = 64;
    ASSERT_EQ(OMX_SetupTunnel(out, 0, in, 0), OMX_ErrorNone);
    auto start = std::chrono::steady_clock::now();
    // The command goes to the output only. The input stays in Loaded and keeps refusing the
    // buffers it is offered.
    ASSERT_EQ(OMX_SendCommand(out, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.errors(out, OMX_ErrorIncorrectStateTransition) == 1; }));
    // Twenty attempts at 50 ms come to about 1000 ms, or 950 ms if the last has no pause after it.
    // The bound of 900 ms leaves some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    OMX_STATETYPE state;
    OMX_GetState(out, &state);
    EXPECT_EQ(state, OMX_StateLoaded);
    // After giving up, the supplier holds no assigned buffers and is still in Loaded, so no
    // half-filled port is left behind.
    EXPECT_EQ(port_of(out, 0)->assigned_buffers, 0u);
    app.destroy(out);
    app.destroy(in);
}
