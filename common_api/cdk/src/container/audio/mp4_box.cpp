/*
 * Walks the child boxes of one MP4 container and checks each size against the bytes left in the
 * parent. To descend, a visitor calls mp4_box_walk_children again with the same walk, whose depth
 * counter bounds the recursion.
 */
#include "common_api/cdk/src/container/audio/mp4_box.h"

#include "system/base/byte_order.h"

namespace {

int walk_level(const mp4_box_source& source, uint64_t left, mp4_box_visit visit, void* context)
{
    while (left >= 8) {
        mp4_box child;
        if (!mp4_box_read_header(source, &child))
            return MP4_BOX_READ_ERROR;
        // A size of 0 would keep the walk from advancing, and one above left would wrap the
        // subtraction below. The special sizes 0 and 1 are therefore refused as damaged.
        if (child.size < 8 || child.size > left)
            return MP4_BOX_DAMAGED;
        if (!visit(context, child))
            return MP4_BOX_REFUSED;
        const int64_t end = child.start + static_cast<int64_t>(child.size);
        if (source.tell(source.stream) != end && !source.seek(source.stream, end))
            return MP4_BOX_READ_ERROR;
        left -= child.size;
    }
    return left == 0 ? MP4_BOX_DONE : MP4_BOX_SHORT_TAIL;
}

}  // namespace

bool mp4_box_read_header(const mp4_box_source& source, mp4_box* box)
{
    box->start = source.tell(source.stream);
    unsigned char b[8];
    if (!source.read(source.stream, b, sizeof b))
        return false;
    box->size = be32(b);
    box->type = be32(b + 4);
    return true;
}

int mp4_box_walk_children(mp4_box_walk* walk, uint64_t left, mp4_box_visit visit, void* context)
{
    // Each open walk is a stack frame of its caller's visitor.
    if (walk->depth >= MP4_BOX_MAX_DEPTH)
        return MP4_BOX_DAMAGED;
    ++walk->depth;
    const int result = walk_level(walk->source, left, visit, context);
    --walk->depth;
    return result;
}
