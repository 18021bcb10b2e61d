// Buffer-management base of a component with one output port (0), such as
// the demuxer: its buffer thread has the component's callback fill each
// empty output header.
#pragma once

#include "omx/omx_base_component.h"

struct OmxBaseSourcePrivate : OmxComponentPrivate {
    // Called in Executing with an empty header; a header left empty without
    // the end-of-stream flag is offered again.
    void (*buffer_callback)(OMX_COMPONENTTYPE* handle, OMX_BUFFERHEADERTYPE* output);
};

// The base component plus the source loop; the component creates the port.
OMX_ERRORTYPE omx_base_source_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
void* omx_base_source_BufferMgmtFunction(void* handle);
