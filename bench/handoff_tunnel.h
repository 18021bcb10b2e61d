// The hand-offs alone: a source, a filter and a sink built on the same base
// loops, ports, tunnels and semaphores as the player's demuxer, decoder and
// sink (three buffer threads at the same scheduling, four 256 KiB buffers per
// tunnel), passing N buffers of four bytes from source to sink with no work
// in the callbacks: no reading, no decoding, no queue. What one pass costs is
// what the structure costs a track, whatever the format. The filter may be
// given work per buffer (CPU time spent spinning, as long as a decoder takes
// for a buffer): the flow then paces like a decoding graph, the demuxer and
// the sink waiting on the decoder, and the hand-off cost is the CPU beyond
// that work.
#pragma once

#include "common_api/cdk/src/container/audio/soc_platform.h"
#include "omx/OMX_Core.h"
#include "omx/omx_base_filter.h"
#include "omx/omx_base_port.h"
#include "omx/omx_base_sink.h"
#include "omx/omx_base_source.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/resource.h>

namespace handoff {

struct Shared {
    long total = 0;     // buffers the source fills
    long work_ns = 0;   // CPU time the filter spends per buffer
    long produced = 0;  // touched by the source thread only
    bool eos_sent = false;
    std::mutex lock;
    std::condition_variable changed;
    long consumed = 0;
    bool ended = false;
    double cpu_at_end = 0;  // process CPU when the sink saw the end
    int completions = 0;    // state and port commands completed
    OMX_HANDLETYPE sink = nullptr;
};

struct SourcePriv : OmxBaseSourcePrivate {
    Shared* shared;
};
struct FilterPriv : OmxBaseFilterPrivate {
    Shared* shared;
};
struct SinkPriv : OmxBaseSinkPrivate {
    Shared* shared;
};

inline double process_cpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

template <typename P>
Shared* shared_of(OMX_HANDLETYPE handle)
{
    return static_cast<P*>(omx_private(handle))->shared;
}

inline void source_fill(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* out)
{
    Shared* s = shared_of<SourcePriv>(handle);
    if (s->produced < s->total) {
        s->produced++;
        out->nOffset = 0;
        out->nFilledLen = 4;
        out->nTimeStamp = s->produced;
        return;
    }
    if (!s->eos_sent) {
        out->nFilledLen = 0;
        out->nFlags = OMX_BUFFERFLAG_EOS;
        s->eos_sent = true;
        return;
    }
    // After the end the demuxer paces its empty passes the same way.
    omx_sleep_ms(10);
}

inline long thread_cpu_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long>(ts.tv_sec) * 1000000000L + ts.tv_nsec;
}

inline void filter_pass(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out)
{
    long work = shared_of<FilterPriv>(handle)->work_ns;
    if (work > 0) {
        long until = thread_cpu_ns() + work;
        while (thread_cpu_ns() < until) {
        }
    }
    out->nOffset = 0;
    out->nFilledLen = in->nFilledLen;
    in->nFilledLen = 0;
    in->nOffset = 0;
}

inline void sink_take(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* in)
{
    Shared* s = shared_of<SinkPriv>(handle);
    in->nFilledLen = 0;
    std::lock_guard<std::mutex> guard(s->lock);
    s->consumed++;
}

inline OMX_ERRORTYPE on_event(OMX_HANDLETYPE component, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32, OMX_U32 data2,
                              OMX_PTR)
{
    auto* s = static_cast<Shared*>(app);
    std::lock_guard<std::mutex> guard(s->lock);
    if (event == OMX_EventCmdComplete)
        s->completions++;
    // The sink's loop reports the end when the end-of-stream header reaches it.
    if (event == OMX_EventBufferFlag && component == s->sink && (data2 & OMX_BUFFERFLAG_EOS) != 0 && !s->ended) {
        s->cpu_at_end = process_cpu();
        s->ended = true;
    }
    s->changed.notify_all();
    return OMX_ErrorNone;
}
inline OMX_ERRORTYPE on_buffer_done(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

template <typename P>
OMX_ERRORTYPE destroy_component(OMX_COMPONENTTYPE* handle)
{
    omx_destroy_ports(omx_private(handle));
    return omx_base_component_Destructor(handle);
}

inline OMX_ERRORTYPE audio_port(OMX_COMPONENTTYPE* handle, OmxComponentPrivate* priv, OMX_U32 index, bool input)
{
    OMX_ERRORTYPE err = base_audio_port_Constructor(handle, &priv->ports[index], index, input ? OMX_TRUE : OMX_FALSE);
    if (err == OMX_ErrorNone)
        priv->ports[index]->port_def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
    return err;
}

inline OMX_ERRORTYPE make_ports(OmxComponentPrivate* priv, OMX_U32 audio, OMX_U32 other)
{
    priv->port_types[OMX_PortDomainAudio].nPorts = audio;
    priv->port_types[OMX_PortDomainAudio].nStartPortNumber = 0;
    priv->port_types[OMX_PortDomainOther].nPorts = other;
    priv->port_types[OMX_PortDomainOther].nStartPortNumber = audio;
    priv->ports = static_cast<OmxPort**>(SOC_calloc(audio + other + 1, sizeof(OmxPort*)));
    return priv->ports != nullptr ? OMX_ErrorNone : OMX_ErrorInsufficientResources;
}

// Names the thread table does not list: the default row, the scheduling the
// player's demuxer, decoder and sink rows give their threads too.
inline OMX_ERRORTYPE source_init(OMX_COMPONENTTYPE* handle, Shared* s)
{
    auto* priv = static_cast<SourcePriv*>(SOC_calloc(1, sizeof(SourcePriv)));
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    handle->pComponentPrivate = priv;
    OMX_ERRORTYPE err = omx_base_source_Constructor(handle, "OMX.bench.source");
    if (err != OMX_ErrorNone)
        return err;
    priv->shared = s;
    priv->destructor = destroy_component<SourcePriv>;
    priv->buffer_callback = source_fill;
    if ((err = make_ports(priv, 1, 0)) != OMX_ErrorNone)
        return err;
    return audio_port(handle, priv, 0, false);
}

inline OMX_ERRORTYPE filter_init(OMX_COMPONENTTYPE* handle, Shared* s)
{
    auto* priv = static_cast<FilterPriv*>(SOC_calloc(1, sizeof(FilterPriv)));
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    handle->pComponentPrivate = priv;
    OMX_ERRORTYPE err = omx_base_filter_Constructor(handle, "OMX.bench.filter");
    if (err != OMX_ErrorNone)
        return err;
    priv->shared = s;
    priv->destructor = destroy_component<FilterPriv>;
    priv->buffer_callback = filter_pass;
    if ((err = make_ports(priv, 2, 0)) != OMX_ErrorNone)
        return err;
    if ((err = audio_port(handle, priv, 0, true)) != OMX_ErrorNone)
        return err;
    return audio_port(handle, priv, 1, false);
}

inline OMX_ERRORTYPE sink_init(OMX_COMPONENTTYPE* handle, Shared* s)
{
    auto* priv = static_cast<SinkPriv*>(SOC_calloc(1, sizeof(SinkPriv)));
    if (priv == nullptr)
        return OMX_ErrorInsufficientResources;
    handle->pComponentPrivate = priv;
    OMX_ERRORTYPE err = omx_base_sink_Constructor(handle, "OMX.bench.sink");
    if (err != OMX_ErrorNone)
        return err;
    priv->shared = s;
    priv->destructor = destroy_component<SinkPriv>;
    priv->buffer_callback = sink_take;
    if ((err = make_ports(priv, 1, 1)) != OMX_ErrorNone)
        return err;
    if ((err = audio_port(handle, priv, 0, true)) != OMX_ErrorNone)
        return err;
    return base_clock_port_Constructor(handle, &priv->ports[1], 1, OMX_TRUE);
}

struct Result {
    double cpu = -1;      // seconds of process CPU from the start of the flow to the sink's end
    double wall = -1;     // seconds, the same span
    long switches = -1;   // context switches of the process over the same span (all threads)
    long buffers = 0;
    double fixed_cpu = -1;  // seconds of process CPU of the rest: creation, tunnels, state changes, teardown
};

inline long process_switches()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// One track's worth: set up, pass `buffers` buffers and the end, tear down.
// Only the flow (Executing until the end reaches the sink) is timed; its CPU
// is given without the filter's work (buffers x work_ns).
inline Result run(long buffers, long work_ns = 0)
{
    Result result;
    double cpu_start = process_cpu();
    Shared s;
    s.total = buffers;
    s.work_ns = work_ns;
    OMX_CALLBACKTYPE callbacks{};
    callbacks.EventHandler = on_event;
    callbacks.EmptyBufferDone = on_buffer_done;
    callbacks.FillBufferDone = on_buffer_done;
    OMX_COMPONENTTYPE* handles[3] = {};
    OMX_ERRORTYPE (*inits[3])(OMX_COMPONENTTYPE*, Shared*) = {source_init, filter_init, sink_init};
    bool ok = true;
    for (int i = 0; i < 3; i++) {
        handles[i] = static_cast<OMX_COMPONENTTYPE*>(std::calloc(1, sizeof(OMX_COMPONENTTYPE)));
        ok = ok && handles[i] != nullptr && inits[i](handles[i], &s) == OMX_ErrorNone &&
             handles[i]->SetCallbacks(handles[i], &callbacks, &s) == OMX_ErrorNone;
    }
    OMX_COMPONENTTYPE* source = handles[0];
    OMX_COMPONENTTYPE* filter = handles[1];
    OMX_COMPONENTTYPE* sink = handles[2];
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.sink = sink;
    }
    auto wait_completions = [&](int count) {
        std::unique_lock<std::mutex> guard(s.lock);
        return s.changed.wait_for(guard, std::chrono::seconds(20), [&] { return s.completions >= count; });
    };
    auto command = [&](OMX_COMPONENTTYPE* c, OMX_COMMANDTYPE cmd, OMX_U32 param) {
        int before;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            before = s.completions;
        }
        return OMX_SendCommand(c, cmd, param, nullptr) == OMX_ErrorNone && wait_completions(before + 1);
    };
    auto all = [&](std::initializer_list<OMX_COMPONENTTYPE*> order, OMX_STATETYPE state) {
        int before;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            before = s.completions;
        }
        for (OMX_COMPONENTTYPE* c : order)
            if (OMX_SendCommand(c, OMX_CommandStateSet, state, nullptr) != OMX_ErrorNone)
                return false;
        return wait_completions(before + static_cast<int>(order.size()));
    };
    ok = ok && OMX_SetupTunnel(source, 0, filter, 0) == OMX_ErrorNone &&
         OMX_SetupTunnel(filter, 1, sink, 0) == OMX_ErrorNone && command(sink, OMX_CommandPortDisable, 1) &&
         all({sink, filter, source}, OMX_StateIdle) && command(sink, OMX_CommandStateSet, OMX_StateExecuting) &&
         command(filter, OMX_CommandStateSet, OMX_StateExecuting);
    if (ok) {
        auto start = std::chrono::steady_clock::now();
        double cpu_before = process_cpu();
        long switches_before = process_switches();
        ok = command(source, OMX_CommandStateSet, OMX_StateExecuting);
        {
            std::unique_lock<std::mutex> guard(s.lock);
            ok = ok && s.changed.wait_for(guard, std::chrono::seconds(120), [&] { return s.ended; });
        }
        if (ok) {
            result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.cpu = s.cpu_at_end - cpu_before - static_cast<double>(buffers) * static_cast<double>(work_ns) / 1e9;
            result.switches = process_switches() - switches_before;
            std::lock_guard<std::mutex> guard(s.lock);
            result.buffers = s.consumed;
        }
        ok = all({source, filter, sink}, OMX_StateIdle) && all({sink, filter, source}, OMX_StateLoaded) && ok;
    }
    for (OMX_COMPONENTTYPE* c : handles) {
        if (c == nullptr)
            continue;
        if (c->ComponentDeInit != nullptr)
            c->ComponentDeInit(c);
        std::free(c);
    }
    if (!ok || result.buffers != buffers)
        return Result{};
    result.fixed_cpu = process_cpu() - cpu_start - result.cpu -
                       static_cast<double>(buffers) * static_cast<double>(work_ns) / 1e9;
    return result;
}

}  // namespace handoff
