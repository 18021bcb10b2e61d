/*
 * Tests how OMX_SetupTunnel drives the two ends of a tunnel. Each FakeEnd puts itself behind a
 * real component handle, logs every tunnel request it gets and replies from a scripted list. A
 * test scripts both ends, makes one or more setup calls, then reads the logs to see who was asked,
 * in what order and with which supplier.
 */
#include "omx_test_components.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A stand-in component that only answers tunnel requests, as told.
struct FakeEnd {
    OMX_COMPONENTTYPE handle;
    std::vector<OMX_ERRORTYPE> answers;  // one per request; OMX_ErrorNone when they run out
    struct Request {
        OMX_U32 port;
        OMX_HANDLETYPE peer;
        OMX_U32 peer_port;
        OMX_BUFFERSUPPLIERTYPE supplier_seen;
    };
    std::vector<Request> requests;
    OMX_BUFFERSUPPLIERTYPE writes = OMX_BufferSupplyUnspecified;  // written into the setup record

    FakeEnd()
    {
        std::memset(&handle, 0, sizeof handle);
        // The handle points back at this object, so a FakeEnd must stay where it was built: a
        // copy's handle would still log into the original.
        handle.pComponentPrivate = this;
        handle.ComponentTunnelRequest = request;
    }

    static OMX_ERRORTYPE request(OMX_HANDLETYPE h, OMX_U32 port, OMX_HANDLETYPE peer, OMX_U32 peer_port,
                                 OMX_TUNNELSETUPTYPE* setup)
    {
        auto* self = static_cast<FakeEnd*>(omx_handle(h)->pComponentPrivate);
        // Logged before the write below, so supplier_seen is what the caller passed in and not
        // this end's own choice.
        self->requests.push_back({port, peer, peer_port, setup->eSupplier});
        if (self->writes != OMX_BufferSupplyUnspecified)
            setup->eSupplier = self->writes;
        size_t n = self->requests.size();
        // The log already includes this request, so request n takes answers[n - 1]: with two
        // answers scripted, the third request gets OMX_ErrorNone.
        return n <= self->answers.size() ? self->answers[n - 1] : OMX_ErrorNone;
    }
};

}  // namespace

TEST(OmxSetupTunnel, TwoNullHandlesAreABadParameter)
{
    EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, nullptr, 0), OMX_ErrorBadParameter);
}

TEST(OmxSetupTunnel, OutputIsAskedFirstAndTheInputSeesItsChoice)
{
    FakeEnd out, in;
    out.writes = OMX_BufferSupplyOutput;
    EXPECT_EQ(OMX_SetupTunnel(&out.handle, 1, &in.handle, 0), OMX_ErrorNone);
    ASSERT_EQ(out.requests.size(), 1u);
    EXPECT_EQ(out.requests[0].port, 1u);
    EXPECT_EQ(out.requests[0].peer, &in.handle);
    EXPECT_EQ(out.requests[0].supplier_seen, OMX_BufferSupplyUnspecified);
    ASSERT_EQ(in.requests.size(), 1u);
    EXPECT_EQ(in.requests[0].peer, &out.handle);
    EXPECT_EQ(in.requests[0].peer_port, 1u);
    EXPECT_EQ(in.requests[0].supplier_seen, OMX_BufferSupplyOutput);
}

TEST(OmxSetupTunnel, RefusalsAndTheCancelOfTheOutputSide)
{
    const struct {
        std::vector<OMX_ERRORTYPE> output_answers;
        std::vector<OMX_ERRORTYPE> input_answers;
        OMX_ERRORTYPE result;
        size_t output_requests;
        size_t input_requests;
    } cases[] = {
        // The output refuses: its answer is the result and the input is not asked.
        {{OMX_ErrorPortsNotCompatible}, {}, OMX_ErrorPortsNotCompatible, 1, 0},
        // The input refuses: the output's tunnel is cancelled.
        {{}, {OMX_ErrorBadPortIndex}, OMX_ErrorPortsNotCompatible, 2, 1},
        // ... and a cancel that fails is undefined.
        {{OMX_ErrorNone, OMX_ErrorBadParameter}, {OMX_ErrorBadPortIndex}, OMX_ErrorUndefined, 2, 1},
    };
    for (const auto& c : cases) {
        FakeEnd out, in;
        out.answers = c.output_answers;
        in.answers = c.input_answers;
        EXPECT_EQ(OMX_SetupTunnel(&out.handle, 1, &in.handle, 0), c.result);
        ASSERT_EQ(out.requests.size(), c.output_requests);
        ASSERT_EQ(in.requests.size(), c.input_requests);
        // A second request to the output is the cancel, recognised by its null peer and peer port
        // 0.
        if (c.output_requests == 2) {
            EXPECT_EQ(out.requests[1].peer, nullptr);
            EXPECT_EQ(out.requests[1].peer_port, 0u);
        }
    }
}

TEST(OmxSetupTunnel, OneSidedCalls)
{
    FakeEnd out, in;
    EXPECT_EQ(OMX_SetupTunnel(&out.handle, 0, nullptr, 0), OMX_ErrorNone);
    EXPECT_EQ(out.requests.size(), 1u);
    // With no output there is no supplier choice to pass on; the input is still asked, once, with
    // a null peer.
    EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, &in.handle, 0), OMX_ErrorNone);
    ASSERT_EQ(in.requests.size(), 1u);
    EXPECT_EQ(in.requests[0].peer, nullptr);
}
