// The box (atom) walk of MP4 and QuickTime files, shared by the ALAC reader's
// movie parser and the MP4 tag reader: a child's header is read and checked
// against what is left of its parent, its visitor reads what it wants, and
// the source is put at the child's end whatever the visitor read. Walks nest
// one level per container and a damaged file could nest them without end, so
// a walk deeper than any real movie is refused.
#pragma once

#include <cstddef>
#include <cstdint>

// A box header as read: `size` includes the 8-byte header.
struct mp4_box {
    int64_t start;  // position of the header
    uint64_t size;
    uint32_t type;  // four-character code, big-endian
};

// The byte source of a walk: each reader keeps its own stream and its own
// end-of-file flag behind these.
struct mp4_box_source {
    void* stream;
    bool (*read)(void* stream, unsigned char* buffer, size_t count);  // exactly count bytes
    int64_t (*tell)(void* stream);
    bool (*seek)(void* stream, int64_t position);  // absolute
};

struct mp4_box_walk {
    mp4_box_source source;
    int depth;  // walks open now
};

// Real movies nest fewer levels (moov, trak, mdia, minf, stbl; udta, meta, ilst).
constexpr int MP4_BOX_MAX_DEPTH = 16;

// Results of a walk.
constexpr int MP4_BOX_DONE = 0;         // the children fill the parent exactly
constexpr int MP4_BOX_SHORT_TAIL = 1;   // 1 to 7 bytes behind the last child, too few for a header
constexpr int MP4_BOX_READ_ERROR = -1;  // a header not read, or a child's end not reached
constexpr int MP4_BOX_DAMAGED = -2;     // a child below its header or beyond its parent, or nested too deep
constexpr int MP4_BOX_REFUSED = -3;     // the visitor refused a child

constexpr uint32_t mp4_fourcc(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

// The header at the source's position; false when its 8 bytes cannot be read.
bool mp4_box_read_header(const mp4_box_source& source, mp4_box* box);

// Called for each child with the source behind the child's header; false
// refuses the child and ends the walk.
using mp4_box_visit = bool (*)(void* context, const mp4_box& child);

// Walks the children that fill the next `left` bytes, one MP4_BOX_* result.
int mp4_box_walk_children(mp4_box_walk* walk, uint64_t left, mp4_box_visit visit, void* context);
