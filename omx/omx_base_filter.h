// Buffer-management base of a component with one input port (0) and one
// output port (1), such as the decoder: its buffer thread takes one header
// from each port and runs the component's callback on the pair.
#pragma once

#include "omx/omx_base_component.h"

struct OmxBaseFilterPrivate : OmxComponentPrivate {
    // Called in Executing with an input holding data: consumes input by
    // lowering its nFilledLen, produces output by raising the output's. An
    // input left with data is offered again with a new output header.
    void (*buffer_callback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* input, OMX_BUFFERHEADERTYPE* output);
};

// The base component plus the filter loop; the component creates the two ports.
OMX_ERRORTYPE omx_base_filter_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
void* omx_base_filter_BufferMgmtFunction(void* handle);
