// The decoder component "OMX.soc.audio_decoder.cdk", middle of the demuxer
// graph: demuxed frames arrive on input port 0, are gathered in an
// accumulation buffer and decoded by the codec framework's decoder driver;
// interleaved stereo PCM leaves on output port 1. Each new output format is
// announced with a port-settings-changed event (data 0, 1); a codec that
// cannot be opened, repeated decode failures or input the buffers cannot
// hold end the stream with a vendor error in the last output header.
#pragma once

#include "omx/OMX_Component.h"

OMX_ERRORTYPE omx_cdkadec_component_Init(OMX_COMPONENTTYPE* handle);
