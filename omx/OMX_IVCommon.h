// OpenMAX IL 1.1 records shared by the image and video domains (the part that
// port definitions carry).
#pragma once

#include "omx/OMX_Core.h"

enum OMX_COLOR_FORMATTYPE : OMX_U32 {
    OMX_COLOR_FormatUnused = 0,
    OMX_COLOR_FormatMonochrome = 1,
    OMX_COLOR_Format16bitRGB565 = 6,
    OMX_COLOR_Format24bitRGB888 = 11,
    OMX_COLOR_Format32bitARGB8888 = 16,
    OMX_COLOR_FormatYUV420Planar = 19,
    OMX_COLOR_FormatYUV420SemiPlanar = 21,
    OMX_COLOR_FormatYCbYCr = 25,
    OMX_COLOR_FormatKhronosExtensions = 0x6F000000,
    OMX_COLOR_FormatVendorStartUnused = 0x7F000000,
    OMX_COLOR_FormatMax = 0x7FFFFFFF
};
