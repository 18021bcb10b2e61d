// The sink component "OMX.soc.alsa.alsasink", last of every track graph: it
// never writes to the sound device (the output thread owns it) but turns each
// PCM buffer into a chunk of the gapless queue, tagged with the stream's
// format and DSD flags, cutting leading silence at a gapless join. Its end of
// stream reaches the application as a buffer-flag event carrying the vendor
// error of the last buffer. One sink exists at a time.
#pragma once

#include "omx/OMX_Component.h"

// Audio input port 0, clock input port 1. OMX_ErrorInsufficientResources when
// memory fails or another sink exists (the handle must still be released with
// ComponentDeInit).
OMX_ERRORTYPE omx_alsasink_component_Init(OMX_COMPONENTTYPE* handle);
