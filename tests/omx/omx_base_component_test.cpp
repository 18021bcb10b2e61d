/*
 * Drives a plain test component through the public OMX calls and checks return values, events and
 * private bookkeeping. SendCommand checks and queues a command, a message thread carries it out
 * later, and the TestApp records the resulting events, so tests wait on that record before reading
 * the outcome. From a live state, a refused transition shows up as an error event rather than a
 * return value. With ports present, the change to Idle finishes once the buffers are supplied, and
 * the change to Loaded once they are freed. Queue capacity, parameter records and thread
 * scheduling are tested as well.
 */
#include "omx_test_components.h"

#include "omx/OMX_Vendor.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// With the default of no ports, a component can change state without anyone supplying buffers. The
// lambda holds its arguments by reference, so it has to run before this function returns.
OMX_COMPONENTTYPE* plain(TestApp& app, int inputs = 0, int outputs = 0, const char* name = "OMX.test.plain")
{
    return app.create([&](OMX_COMPONENTTYPE* h) { return test_plain_Init(h, name, inputs, outputs); });
}

// Starts from OMX_StateMax, so a call that fails without writing leaves a value that matches no
// state these tests expect.
OMX_STATETYPE state_of(OMX_HANDLETYPE h)
{
    OMX_STATETYPE state = OMX_StateMax;
    EXPECT_EQ(OMX_GetState(h, &state), OMX_ErrorNone);
    return state;
}

// The first event of the component after `seen` events, waited for.
OmxEvent next_event(TestApp& app, size_t seen)
{
    // Compares against a count taken before the command, so older events cannot end the wait. With
    // `seen` at 2, it ends when a third event is recorded.
    EXPECT_TRUE(app.wait_until([&] { return app.events().size() > seen; }));
    std::vector<OmxEvent> all = app.events();
    // After a timeout there is nothing at index `seen`. The OMX_EventMax placeholder makes the
    // caller's comparisons fail instead of reading past the end of the list.
    return all.size() > seen ? all[seen] : OmxEvent{nullptr, OMX_EventMax, 0, 0, nullptr};
}

// The memset comes first because it would wipe the size and version that setHeader writes. Fields
// a test does not set are therefore zero, which also selects port 0 in the per-port records.
template <typename T>
T record()
{
    T r;
    std::memset(&r, 0, sizeof r);
    setHeader(&r, sizeof r);
    return r;
}

}  // namespace

// Every (current, target) pair of the state machine, from SendCommand to the event.
TEST(OmxStateMachine, EveryTransitionGivesItsAnswerAndEvent)
{
    constexpr OMX_STATETYPE L = OMX_StateLoaded, I = OMX_StateIdle, E = OMX_StateExecuting, P = OMX_StatePause,
                            W = OMX_StateWaitForResources, X = OMX_StateInvalid;
    // A number that is none of the states above. The table expects the command to complete
    // normally, report the current state and change nothing.
    constexpr OMX_U32 unknown = 9;
    struct Case {
        OMX_STATETYPE from;
        OMX_U32 to;
        OMX_ERRORTYPE error;  // OMX_ErrorNone: a command-complete event
        // State read back once the event has arrived. For a completed command it is also the
        // expected data2 of the event.
        OMX_STATETYPE after;
    };
    // Five start states times seven targets make 35 rows. Invalid is missing as a start because
    // there SendCommand itself refuses, which the next test covers. Reaching Invalid counts as an
    // error although the state does change, so those rows pair OMX_ErrorInvalidState with X.
    const Case cases[] = {
        {L, X, OMX_ErrorInvalidState, X}, {L, L, OMX_ErrorSameState, L},
        {L, I, OMX_ErrorNone, I},         {L, E, OMX_ErrorIncorrectStateTransition, L},
        {L, P, OMX_ErrorIncorrectStateTransition, L}, {L, W, OMX_ErrorNone, W},
        {L, unknown, OMX_ErrorNone, L},

        {I, X, OMX_ErrorInvalidState, X}, {I, L, OMX_ErrorNone, L},
        {I, I, OMX_ErrorSameState, I},    {I, E, OMX_ErrorNone, E},
        {I, P, OMX_ErrorNone, P},         {I, W, OMX_ErrorIncorrectStateTransition, I},
        {I, unknown, OMX_ErrorNone, I},

        {E, X, OMX_ErrorInvalidState, X}, {E, L, OMX_ErrorIncorrectStateTransition, E},
        {E, I, OMX_ErrorNone, I},         {E, E, OMX_ErrorSameState, E},
        {E, P, OMX_ErrorNone, P},         {E, W, OMX_ErrorIncorrectStateTransition, E},
        {E, unknown, OMX_ErrorNone, E},

        {P, X, OMX_ErrorInvalidState, X}, {P, L, OMX_ErrorIncorrectStateTransition, P},
        {P, I, OMX_ErrorNone, I},         {P, E, OMX_ErrorNone, E},
        {P, P, OMX_ErrorSameState, P},    {P, W, OMX_ErrorIncorrectStateTransition, P},
        {P, unknown, OMX_ErrorNone, P},

        {W, X, OMX_ErrorInvalidState, X}, {W, L, OMX_ErrorNone, L},
        {W, I, OMX_ErrorNone, I},         {W, E, OMX_ErrorIncorrectStateTransition, W},
        {W, P, OMX_ErrorIncorrectStateTransition, W}, {W, W, OMX_ErrorSameState, W},
        {W, unknown, OMX_ErrorNone, W},
    };
    // Legal steps from Loaded to the start state of a row. Executing and Pause go by way of Idle
    // because the table refuses the direct step; Loaded needs no step and gets the empty path.
    auto path_to = [&](OMX_STATETYPE state) -> std::vector<OMX_STATETYPE> {
        switch (state) {
        case I: return {I};
        case E: return {I, E};
        case P: return {I, P};
        case W: return {W};
        default: return {};
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to);
        // A new application and component for each row keep the events and the final state of one
        // case, Invalid above all, out of the next.
        TestApp app;
        OMX_COMPONENTTYPE* h = plain(app);
        ASSERT_NE(h, nullptr);
        for (OMX_STATETYPE step : path_to(c.from))
            ASSERT_TRUE(app.set_state({h}, step));
        // Taken after the set-up steps, so their completions are skipped. A row starting in Pause
        // has already been through Idle and Pause by this point.
        size_t seen = app.events().size();
        // Sending succeeds even for a transition that will be refused, because the verdict comes
        // from the message thread as an event.
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, c.to, nullptr), OMX_ErrorNone);
        OmxEvent e = next_event(app, seen);
        if (c.error == OMX_ErrorNone) {
            EXPECT_EQ(e.event, OMX_EventCmdComplete);
            EXPECT_EQ(e.data1, OMX_CommandStateSet);
            EXPECT_EQ(e.data2, c.after);
        } else {
            EXPECT_EQ(e.event, OMX_EventError);
            EXPECT_EQ(e.data1, c.error);
            EXPECT_EQ(e.data2, 0u);
        }
        EXPECT_EQ(state_of(h), c.after);
        app.destroy(h);
    }
}

// Once a component is Invalid, the refusal comes straight from SendCommand, and even Invalid to
// Invalid is answered with OMX_ErrorInvalidState rather than OMX_ErrorSameState.
TEST(OmxStateMachine, InvalidRefusesEveryCommandAndTransition)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 0);
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateInvalid, nullptr), OMX_ErrorNone);
    // Without this wait the commands below could be sent while the component is still Loaded, and
    // would be accepted.
    ASSERT_TRUE(app.wait_until([&] { return app.errors(h, OMX_ErrorInvalidState) == 1; }));
    for (OMX_U32 target : {OMX_StateLoaded, OMX_StateIdle, OMX_StateInvalid}) {
        EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, target, nullptr), OMX_ErrorInvalidState);
        // Calls the transition step directly, past the check in SendCommand, to show that it
        // refuses by itself too.
        EXPECT_EQ(omx_private(h)->do_state_set(h, target), OMX_ErrorInvalidState);
    }
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, 0, nullptr), OMX_ErrorInvalidState);
    EXPECT_EQ(state_of(h), OMX_StateInvalid);
    app.destroy(h);
}

// The message has to carry the component's own name, so that a log from several components can be
// told apart.
TEST(OmxStateMachine, RefusedTransitionNamesTheComponent)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 0, 0, "OMX.test.named");
    testing::internal::CaptureStderr();
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
    // Stored instead of asserted, because a fatal assertion here would leave the test with stderr
    // still captured. The result is checked after the capture has ended.
    bool refused = app.wait_until([&] { return app.errors(h, OMX_ErrorIncorrectStateTransition) == 1; });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
    EXPECT_NE(err.find("[OMX.test.named]In omx_base_component_DoStateSet: state transition not allowed"),
              std::string::npos)
        << err;
    app.destroy(h);
}

// One input and one output give port indexes 0 and 1, so 2 is the first bad one. These refusals
// are return values and nothing may reach the message thread.
TEST(OmxCommands, BadPortAndUnknownCommandAreRefusedWithoutQueueing)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 1);
    OmxComponentPrivate* priv = omx_private(h);
    const struct {
        OMX_COMMANDTYPE command;
        OMX_U32 param;
        OMX_ERRORTYPE answer;
    } cases[] = {
        {OMX_CommandFlush, 5, OMX_ErrorBadPortIndex},
        {OMX_CommandPortDisable, 2, OMX_ErrorBadPortIndex},
        {OMX_CommandPortEnable, 7, OMX_ErrorBadPortIndex},
        {OMX_CommandMarkBuffer, 2, OMX_ErrorBadPortIndex},
        {static_cast<OMX_COMMANDTYPE>(7), 0, OMX_ErrorUnsupportedIndex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OMX_SendCommand(h, c.command, c.param, nullptr), c.answer) << c.command;
        EXPECT_EQ(getquenelem(priv->message_queue), 0);
    }
    // The disable and enable commands with bad indexes must not have marked an existing port as
    // changing.
    EXPECT_FALSE(priv->ports[0]->being_disabled);
    EXPECT_FALSE(priv->ports[1]->being_enabled);
    // Port OMX_ALL is every port, not a bad index.
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
    // OMX_ALL covers both ports and yields one completion per port, hence the count of 2.
    EXPECT_TRUE(app.wait_events([&](const OmxEvent& e) {
        return e.component == h && e.event == OMX_EventCmdComplete && e.data1 == OMX_CommandPortDisable;
    }, 2));
    // The total also covers the refused commands: an event from one of them would push it past 2.
    EXPECT_TRUE(app.events().size() == 2);
    app.destroy(h);
}

// A full command queue refuses the command before any of its side effects;
// the 39th queued message still goes in, with the queue-full note.
TEST(OmxCommands, FullCommandQueueRefusesTheFortiethCommand)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 0);
    OmxComponentPrivate* priv = omx_private(h);
    OmxPort* port = priv->ports[0];
    // Small buffers keep the test light. The size passed to the allocations below has to match
    // this value, as smaller requests are refused.
    port->port_def.nBufferSize = 16;

    // The message thread takes the change to Idle and waits for the application's buffers.
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    // Waits until the message thread has taken the Idle command off the queue. Otherwise that
    // command could still occupy a place and the counts below would be off by one.
    ASSERT_TRUE(plain_state(h)->wait_begun(1, 20s));
    OMX_BUFFERHEADERTYPE* buffers[4] = {};
    // Supplies one buffer of the four the port needs, so the message thread stays blocked in the
    // change to Idle and does not drain the queue while it is being filled.
    ASSERT_EQ(OMX_AllocateBuffer(h, &buffers[0], 0, nullptr, 16), OMX_ErrorNone);

    OMX_MARKTYPE mark = {nullptr, nullptr};
    testing::internal::CaptureStderr();
    // Fills the queue to its last place while every send still succeeds. The note about a full
    // queue comes with the last accepted message, not with a refusal.
    for (int i = 1; i <= OMX_QUEUE_NODES; i++)
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone) << i;
    std::string notes = testing::internal::GetCapturedStderr();
    EXPECT_NE(notes.find("queue full"), std::string::npos);
    EXPECT_EQ(getquenelem(priv->message_queue), OMX_QUEUE_NODES);

    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorInsufficientResources);
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandPortDisable, 0, nullptr), OMX_ErrorInsufficientResources);
    // A flag set for a command that never runs would leave the port looking half disabled, so the
    // room check has to come before the flag is touched.
    EXPECT_FALSE(port->being_disabled);
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandPortEnable, OMX_ALL, nullptr), OMX_ErrorInsufficientResources);
    EXPECT_FALSE(port->being_enabled);
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorInsufficientResources);
    // The refused Idle command must not reset the slots either: the buffer supplied earlier still
    // has to be on record, or the port could not be completed below.
    EXPECT_EQ(port->slot_states[0], OMX_SLOT_DATA_ALLOCATED | OMX_SLOT_HEADER_ALLOCATED);
    EXPECT_EQ(getquenelem(priv->message_queue), OMX_QUEUE_NODES);
    // Bad arguments still get their own answer.
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, 3, nullptr), OMX_ErrorBadPortIndex);

    // The remaining three buffers complete the port, which releases the message thread. It
    // finishes the change to Idle and then works through the queued marks.
    for (int i = 1; i < 4; i++)
        ASSERT_EQ(OMX_AllocateBuffer(h, &buffers[i], 0, nullptr, 16), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    // Once the queue has room, commands are taken again.
    ASSERT_TRUE(plain_state(h)->wait_begun(1 + OMX_QUEUE_NODES, 20s));
    // By now 40 messages have begun, the change to Idle plus 39 marks, so there is room again. The
    // command goes out before the buffers are freed, because freeing them outside such a change
    // would be reported as an error, and the test expects none.
    ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (OMX_BUFFERHEADERTYPE* b : buffers)
        ASSERT_EQ(OMX_FreeBuffer(h, 0, b), OMX_ErrorNone);
    ASSERT_TRUE(app.wait_until([&] { return app.completions(h, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    EXPECT_EQ(app.count([](const OmxEvent& e) { return e.event == OMX_EventError; }), 0);
    app.destroy(h);
}

// The queue stores pointers, so the test compares addresses and leaves the integers unset. The
// extra element is the entry that has to be turned away.
TEST(OmxQueue, HoldsThirtyNineEntriesInOrder)
{
    OmxQueue q;
    ASSERT_EQ(queue_init(&q), 0);
    int values[OMX_QUEUE_NODES + 1];
    testing::internal::CaptureStderr();
    for (int i = 0; i < OMX_QUEUE_NODES; i++)
        EXPECT_EQ(queue(&q, &values[i]), 0);
    EXPECT_TRUE(queue_is_full(&q));
    // A refused entry returns -1 and must leave the stored ones as they were, which the count and
    // the ordered removal below confirm.
    EXPECT_EQ(queue(&q, &values[OMX_QUEUE_NODES]), -1);
    std::string notes = testing::internal::GetCapturedStderr();
    EXPECT_NE(notes.find("queue full"), std::string::npos);
    EXPECT_NE(notes.find("queue error!!"), std::string::npos);
    EXPECT_EQ(getquenelem(&q), OMX_QUEUE_NODES);
    for (int i = 0; i < OMX_QUEUE_NODES; i++)
        EXPECT_EQ(dequeue(&q), &values[i]);
    // An empty queue answers with a null pointer, so a stored null could not be told apart from no
    // entry.
    EXPECT_EQ(dequeue(&q), nullptr);
    // The ring goes round.
    for (int round = 0; round < 3; round++) {
        // With these three, 42 entries have passed through a queue that holds 39, so places must
        // be reused correctly.
        EXPECT_EQ(queue(&q, &values[round]), 0);
        EXPECT_EQ(dequeue(&q), &values[round]);
    }
    queue_deinit(&q);
}

// Walks through the parameter and configuration calls in Loaded, where writes are allowed.
// Refusals are set up with one wrong field at a time so that the error code points to its cause.
TEST(OmxParameters, BaseAnswersAndRefusals)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 1, 1);

    auto ports = record<OMX_PORT_PARAM_TYPE>();
    // A nonzero start value shows that the call really writes the field. The answer is 0 even
    // though the component has two ports.
    ports.nPorts = 7;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioInit, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 0u);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioInit, &ports), OMX_ErrorUndefined);
    // With a wrong size the header check answers first, so the result is OMX_ErrorBadParameter
    // instead of the OMX_ErrorUndefined seen above.
    ports.nSize = 12;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamOtherInit, &ports), OMX_ErrorBadParameter);

    auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>();
    def.nSize = 96;  // the standard's size
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
    // Rebuilt after a refusal, so that the next check again has a single wrong field.
    def = record<OMX_PARAM_PORTDEFINITIONTYPE>();
    def.nVersion.s.nVersionMajor = 2;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorVersionMismatch);
    def = record<OMX_PARAM_PORTDEFINITIONTYPE>();
    def.nPortIndex = 2;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadPortIndex);
    def.nPortIndex = 1;
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    // Reading fills the whole record, and the size field has to come back usable for the write
    // that follows.
    EXPECT_EQ(def.nSize, sizeof def);
    EXPECT_EQ(def.eDir, OMX_DirOutput);
    EXPECT_EQ(def.eDomain, OMX_PortDomainAudio);
    EXPECT_EQ(def.nBufferCountActual, 4u);
    EXPECT_EQ(def.nBufferCountMin, 4u);
    EXPECT_EQ(def.nBufferSize, 262144u);
    EXPECT_EQ(def.bEnabled, OMX_TRUE);
    EXPECT_STREQ(def.format.audio.cMIMEType, "raw/audio");
    for (OMX_U32 word : def.nVendorReserved)
        EXPECT_EQ(word, 0u);

    // Port definition: fewer buffers than the minimum are refused, more are kept,
    // with the encoding; the MIME text stays the port's own.
    def.nBufferCountActual = 3;
    // The minimum read above is 4, so a count of 3 is refused and the later 6 is accepted.
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
    // A local array: a port that kept this pointer would refer to dead stack memory after the
    // test.
    char other_mime[] = "other/mime";
    def.nBufferCountActual = 6;
    def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    def.format.audio.cMIMEType = other_mime;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    // Read back into a new record, so the values checked come from the port and not from what was
    // just written.
    auto back = record<OMX_PARAM_PORTDEFINITIONTYPE>();
    back.nPortIndex = 1;
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &back), OMX_ErrorNone);
    EXPECT_EQ(back.nBufferCountActual, 6u);
    EXPECT_EQ(back.format.audio.eEncoding, OMX_AUDIO_CodingPCM);
    EXPECT_STREQ(back.format.audio.cMIMEType, "raw/audio");
    // The domain is the only change since the accepted write, so the refusal must come from it.
    def.eDomain = static_cast<OMX_PORTDOMAINTYPE>(4);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);

    auto priority = record<OMX_PRIORITYMGMTTYPE>();
    priority.nGroupPriority = 3;
    priority.nGroupID = 9;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPriorityMgmt, &priority), OMX_ErrorNone);
    // Cleared between write and read, so 3 and 9 can only come from the component.
    priority = record<OMX_PRIORITYMGMTTYPE>();
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPriorityMgmt, &priority), OMX_ErrorNone);
    EXPECT_EQ(priority.nGroupPriority, 3u);
    EXPECT_EQ(priority.nGroupID, 9u);

    auto supplier = record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
    supplier.nPortIndex = 0;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamCompBufferSupplier, &supplier), OMX_ErrorNone);
    EXPECT_EQ(supplier.eBufferSupplier, OMX_BufferSupplyUnspecified);
    supplier.eBufferSupplier = OMX_BufferSupplyInput;  // untunnelled: nothing changes
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamCompBufferSupplier, &supplier), OMX_ErrorNone);
    EXPECT_EQ(omx_private(h)->ports[0]->tunnel_flags, 0u);

    OmxTunnelFlagsRecord flags = {5, 0, 0};
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexVendorCompPropTunnelFlags, &flags), OMX_ErrorBadPortIndex);
    flags.nPortIndex = 1;
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexVendorCompPropTunnelFlags, &flags), OMX_ErrorNone);

    // The record passed is not a PCM one, yet the answer concerns the index and not the size.
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamAudioPcm, &def), OMX_ErrorUnsupportedIndex);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioPcm, &def), OMX_ErrorUnsupportedIndex);
    EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(checkHeader(nullptr, 16), OMX_ErrorBadParameter);

    // Configuration: the base accepts every index.
    OmxVendorConfig config = record<OmxVendorConfig>();
    EXPECT_EQ(OMX_GetConfig(h, OMX_IndexVendorConfigFastStop, &config), OMX_ErrorNone);
    EXPECT_EQ(OMX_SetConfig(h, OMX_IndexConfigTimePosition, &config), OMX_ErrorNone);
    OMX_INDEXTYPE index;
    EXPECT_EQ(OMX_GetExtensionIndex(h, "OMX.soc.index.param.dec.inputfilename", &index), OMX_ErrorBadParameter);
    EXPECT_EQ(h->UseEGLImage(h, nullptr, 0, nullptr, nullptr), OMX_ErrorNotImplemented);
    EXPECT_EQ(h->ComponentRoleEnum(h, nullptr, 0), OMX_ErrorNoMore);
    app.destroy(h);
}

// Uses a component without ports for the component-wide settings and one with a populated port for
// the port settings, since both kinds are refused in Idle.
TEST(OmxParameters, PortSettingsAreFixedOutsideLoadedWhileThePortIsEnabled)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 0, 0);
    ASSERT_TRUE(app.set_state({h}, OMX_StateIdle));
    auto priority = record<OMX_PRIORITYMGMTTYPE>();
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPriorityMgmt, &priority), OMX_ErrorIncorrectStateOperation);
    auto ports = record<OMX_PORT_PARAM_TYPE>();
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamAudioInit, &ports), OMX_ErrorIncorrectStateOperation);
    ASSERT_TRUE(app.set_state({h}, OMX_StateLoaded));
    app.destroy(h);

    TestApp app2;
    OMX_COMPONENTTYPE* h2 = plain(app2, 1, 0);
    omx_private(h2)->ports[0]->port_def.nBufferSize = 16;
    ASSERT_EQ(OMX_SendCommand(h2, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
    OMX_BUFFERHEADERTYPE* buffers[4];
    for (auto& b : buffers)
        ASSERT_EQ(OMX_AllocateBuffer(h2, &b, 0, nullptr, 16), OMX_ErrorNone);
    ASSERT_TRUE(app2.wait_until([&] { return app2.completions(h2, OMX_CommandStateSet, OMX_StateIdle) == 1; }));
    auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>();
    ASSERT_EQ(OMX_GetParameter(h2, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    EXPECT_EQ(def.bPopulated, OMX_TRUE);
    // 5 lies above the minimum of 4, so the count is acceptable and the refusal comes from the
    // state.
    def.nBufferCountActual = 5;
    EXPECT_EQ(OMX_SetParameter(h2, OMX_IndexParamPortDefinition, &def), OMX_ErrorIncorrectStateOperation);
    auto supplier = record<OMX_PARAM_BUFFERSUPPLIERTYPE>();
    EXPECT_EQ(OMX_SetParameter(h2, OMX_IndexParamCompBufferSupplier, &supplier), OMX_ErrorIncorrectStateOperation);
    ASSERT_EQ(OMX_SendCommand(h2, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
    for (auto* b : buffers)
        ASSERT_EQ(OMX_FreeBuffer(h2, 0, b), OMX_ErrorNone);
    ASSERT_TRUE(app2.wait_until([&] { return app2.completions(h2, OMX_CommandStateSet, OMX_StateLoaded) == 1; }));
    app2.destroy(h2);
}

TEST(OmxComponent, HandleAndVersion)
{
    TestApp app;
    OMX_COMPONENTTYPE* h = plain(app, 0, 1, "OMX.test.version");
    EXPECT_EQ(h->nSize, sizeof(OMX_COMPONENTTYPE));
    EXPECT_EQ(h->nVersion.s.nVersionMajor, 1);
    EXPECT_EQ(h->nVersion.s.nVersionMinor, 1);
    EXPECT_EQ(h->pApplicationPrivate, nullptr);
    char name[128];
    OMX_VERSIONTYPE version, spec_version;
    OMX_UUIDTYPE uuid;
    ASSERT_EQ(OMX_GetComponentVersion(h, name, &version, &spec_version, &uuid), OMX_ErrorNone);
    EXPECT_STREQ(name, "OMX.test.version");
    EXPECT_EQ(version.s.nVersionMajor, 1);
    EXPECT_EQ(version.s.nVersionMinor, 1);
    EXPECT_EQ(version.s.nRevision, 0);
    EXPECT_EQ(spec_version.nVersion, h->nVersion.nVersion);
    OMX_U32 words[3];
    // The UUID is a byte array. Copying it into words avoids reading it through a pointer of
    // another type.
    std::memcpy(words, uuid, sizeof words);
    // The cast keeps the low 32 bits of the handle's address. Together with the process and user
    // ids below, it ties the UUID to this instance.
    EXPECT_EQ(words[0], static_cast<OMX_U32>(reinterpret_cast<uintptr_t>(h)));
    EXPECT_EQ(words[1], static_cast<OMX_U32>(getpid()));
    EXPECT_EQ(words[2], static_cast<OMX_U32>(getuid()));
    app.destroy(h);
}

// A result of 1 means the attributes were filled in, which also happens for a name outside the
// table, with priority 5. A result of 0 means the thread is to run with default scheduling.
TEST(OmxScheduling, ThreadAttributesComeFromTheTableByName)
{
    const struct {
        const char* name;
        int result;
        int priority;
    } cases[] = {
        {"OMX.soc.demuxer.cdk_audio", 1, 5}, {"OMX.soc.audio_decoder.cdk", 1, 5},
        {"OMX.soc.alsa.alsasink", 1, 5},     {"OMX.soc.fbdev.fbdev_sink", 1, 8},
        {"OMX.soc.broadcast.dvbt", 1, 1},    {"OMX.test.not.in.table", 1, 5},
        {"omx.soc.alsa.alsasink", 1, 5},     {"OMX.soc.broadcast.vscale", 0, 0},
        {"OMX.soc.broadcast.aout", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pthread_attr_t attr;
        ASSERT_EQ(get_thread_attr(c.name, &attr), c.result);
        // With result 0 the attribute object is treated as not set up, so it is neither read nor
        // destroyed.
        if (c.result == 0)
            continue;
        int policy = -1, inherit = -1, scope = -1;
        struct sched_param param;
        pthread_attr_getschedpolicy(&attr, &policy);
        pthread_attr_getschedparam(&attr, &param);
        pthread_attr_getinheritsched(&attr, &inherit);
        pthread_attr_getscope(&attr, &scope);
        EXPECT_EQ(policy, SCHED_RR);
        EXPECT_EQ(param.sched_priority, c.priority);
        // Without explicit scheduling, pthread_create would ignore the policy and priority above
        // and let the thread inherit its creator's.
        EXPECT_EQ(inherit, PTHREAD_EXPLICIT_SCHED);
        EXPECT_EQ(scope, PTHREAD_SCOPE_SYSTEM);
        pthread_attr_destroy(&attr);
    }
}

// The audio components' threads run SCHED_RR 5, or at normal priority with a
// note when the host refuses; a SCHED_OTHER row keeps normal scheduling.
TEST(OmxScheduling, ComponentThreadsRunAsTheTableSays)
{
    TestApp app;
    // Both components are created inside the capture, because the note about a refused priority is
    // written to stdout while the thread is being started.
    testing::internal::CaptureStdout();
    OMX_COMPONENTTYPE* audio = plain(app, 0, 0, "OMX.soc.alsa.alsasink");
    OMX_COMPONENTTYPE* other = plain(app, 0, 0, "OMX.soc.broadcast.vscale");
    std::string notes = testing::internal::GetCapturedStdout();
    int policy = -1;
    struct sched_param param;
    ASSERT_EQ(pthread_getschedparam(omx_private(audio)->message_thread, &policy, &param), 0);
    // Real-time scheduling needs a privilege that the host may not grant, so either outcome
    // passes, but falling back without the note does not.
    if (policy == SCHED_RR)
        EXPECT_EQ(param.sched_priority, 5);
    else
        EXPECT_NE(notes.find("SCHED_RR refused"), std::string::npos) << notes;
    ASSERT_EQ(pthread_getschedparam(omx_private(other)->message_thread, &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_OTHER);
    app.destroy(audio);
    app.destroy(other);
}
