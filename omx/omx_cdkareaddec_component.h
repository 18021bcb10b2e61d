// The reader-decoder component: the source of the Monkey's Audio graph
// (reader-decoder and sink). It demuxes and decodes in one: the container
// demuxer opened at the change to Idle reads the stream window by window, the
// codec framework's decoder driver decodes each window, and every header of
// output port 0 leaves with stereo PCM. It runs under the demuxer's name
// "OMX.soc.demuxer.cdk_audio" and announces each output format with a
// port-settings-changed event (data 0, 1). One instance exists at a time.
#pragma once

#include "omx/OMX_Component.h"

OMX_ERRORTYPE omx_cdkareaddec_component_Init(OMX_COMPONENTTYPE* handle);
