// The demuxer component "OMX.soc.demuxer.cdk_audio", head of the demuxer
// graph: at the change from Loaded to Idle it opens the file through the
// codec framework's container demuxer and advertises the stream's coding;
// in Executing it fills each header of its output port 0 with one frame, its
// time stamp in ms and, on the last frame, the end-of-stream flag. Seeks
// (OMX_IndexConfigTimePosition) are carried out by the next buffer. One
// instance exists at a time.
#pragma once

#include "omx/OMX_Component.h"

OMX_ERRORTYPE omx_cdkadmx_component_Init(OMX_COMPONENTTYPE* handle);
