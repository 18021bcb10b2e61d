/*
 * Joins an output port to an input port by passing one setup record through both components'
 * tunnel requests, and takes back the output's half when the input refuses.
 */
#include "omx/OMX_Component.h"

#include <cstdio>

OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE hOutput, OMX_U32 nPortOutput, OMX_HANDLETYPE hInput, OMX_U32 nPortInput)
{
    if (hOutput == nullptr && hInput == nullptr)
        return OMX_ErrorBadParameter;
    OMX_TUNNELSETUPTYPE setup;
    setup.nTunnelFlags = 0;
    setup.eSupplier = OMX_BufferSupplyUnspecified;

    // The output side is asked first; it writes its supplier choice into the
    // setup record that the input side then receives.
    if (hOutput != nullptr) {
        OMX_ERRORTYPE err = omx_handle(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, hInput, nPortInput, &setup);
        if (err != OMX_ErrorNone) {
            std::fprintf(stderr, "Tunneling failed: output port rejects it - err = %i\n", static_cast<int>(err));
            return err;
        }
    }
    // With one handle null, the single port given is still called, with a null peer; here the
    // output's answer was the whole job.
    if (hInput == nullptr)
        return OMX_ErrorNone;
    OMX_ERRORTYPE err = omx_handle(hInput)->ComponentTunnelRequest(hInput, nPortInput, hOutput, nPortOutput, &setup);
    if (err == OMX_ErrorNone)
        return OMX_ErrorNone;
    std::fprintf(stderr, "Tunneling failed: input port rejects it - err = %08x\n", static_cast<unsigned>(err));
    // The output has already accepted, so a second request with a null peer releases it. The
    // caller then gets a fixed code; the input's own error appears only in the log line.
    if (hOutput != nullptr &&
        omx_handle(hOutput)->ComponentTunnelRequest(hOutput, nPortOutput, nullptr, 0, &setup) != OMX_ErrorNone)
        return OMX_ErrorUndefined;
    return OMX_ErrorPortsNotCompatible;
}
