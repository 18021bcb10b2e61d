// Buffer-management base of a component with one input port (0), such as the
// sink; further ports (the sink's clock port) are not served by its loop.
#pragma once

#include "omx/omx_base_component.h"

struct OmxBaseSinkPrivate : OmxComponentPrivate {
    // Called in Executing with a header holding data; a header left with data
    // is offered again.
    void (*buffer_callback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* input);
};

// The base component plus the sink loop; the component creates the ports.
OMX_ERRORTYPE omx_base_sink_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
void* omx_base_sink_BufferMgmtFunction(void* handle);
