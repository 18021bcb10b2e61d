// OpenMAX IL 1.1 basic types, written for this player. Every enumeration has a
// fixed 32-bit underlying type: the components exchange vendor values beyond the
// standard's enumerators (indexes 0x7F0000xx and 0xFF0000xx, errors 0x9000xxxx),
// and those must stay valid values of the type.
#pragma once

#include <cstdint>

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;

enum OMX_BOOL : OMX_U32 {
    OMX_FALSE = 0,
    OMX_TRUE = 1,
    OMX_BOOL_MAX = 0x7FFFFFFF
};

typedef void* OMX_PTR;
typedef char* OMX_STRING;
typedef unsigned char* OMX_BYTE;
typedef unsigned char OMX_UUIDTYPE[128];
typedef void* OMX_HANDLETYPE;
typedef void* OMX_NATIVE_DEVICETYPE;
typedef void* OMX_NATIVE_WINDOWTYPE;

// Media time in microseconds.
typedef OMX_S64 OMX_TICKS;

enum OMX_DIRTYPE : OMX_U32 {
    OMX_DirInput = 0,
    OMX_DirOutput = 1,
    OMX_DirMax = 0x7FFFFFFF
};

enum OMX_ENDIANTYPE : OMX_U32 {
    OMX_EndianBig = 0,
    OMX_EndianLittle = 1,
    OMX_EndianMax = 0x7FFFFFFF
};

enum OMX_NUMERICALDATATYPE : OMX_U32 {
    OMX_NumericalDataSigned = 0,
    OMX_NumericalDataUnsigned = 1,
    OMX_NumercialDataMax = 0x7FFFFFFF
};

struct OMX_BU32 {
    OMX_U32 nValue;
    OMX_U32 nMin;
    OMX_U32 nMax;
};

struct OMX_BS32 {
    OMX_S32 nValue;
    OMX_S32 nMin;
    OMX_S32 nMax;
};

union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
};

struct OMX_MARKTYPE {
    OMX_HANDLETYPE hMarkTargetComponent;
    OMX_PTR pMarkData;
};

// Version stamped on and expected from every record: 1.1.0.0.
constexpr OMX_U8 OMX_VERSION_MAJOR = 1;
constexpr OMX_U8 OMX_VERSION_MINOR = 1;
constexpr OMX_U8 OMX_VERSION_REVISION = 0;
constexpr OMX_U8 OMX_VERSION_STEP = 0;
