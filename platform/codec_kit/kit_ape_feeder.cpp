#include "platform/codec_kit/kit_ape_feeder.h"

#include "system/base/byte_order.h"

#include <algorithm>
#include <cstring>

namespace kit {

namespace {


}  // namespace

void ApeFrameFeeder::set_layout(const ApeStreamLayout& layout)
{
    layout_ = layout;
    entries_.assign(layout.seek_table, layout.seek_table + (layout.seek_table ? layout.seek_entries : 0));
    layout_.seek_table = nullptr;
    reset();
    next_frame_ = 0;
    cursor_ = layout_.first_frame;
    stash_start_ = cursor_;
}

void ApeFrameFeeder::reset()
{
    stash_.clear();
    stash_start_ = cursor_;
}

int64_t ApeFrameFeeder::frame_start(uint32_t k) const
{
    return static_cast<int64_t>(entries_[k]) - frame_skip(k);
}

uint32_t ApeFrameFeeder::frame_skip(uint32_t k) const
{
    int64_t d = static_cast<int64_t>(entries_[k]) - layout_.first_frame;
    return d > 0 ? static_cast<uint32_t>(d & 3) : 0;
}

uint32_t ApeFrameFeeder::frame_blocks(uint32_t k) const
{
    return k + 1 == layout_.total_frames ? layout_.final_frame_blocks : layout_.blocks_per_frame;
}

// Where libavcodec's packet for frame k ends: the next frame's start, or for the
// last frame (or the last one the table knows) the end of the audio.
int64_t ApeFrameFeeder::frame_end(uint32_t k) const
{
    int64_t start = frame_start(k);
    int64_t size;
    if (k + 1 < entries_.size() && k + 1 < layout_.total_frames) {
        int64_t span = static_cast<int64_t>(entries_[k + 1]) - entries_[k];
        size = span + frame_skip(k);
    } else {
        int64_t tail = layout_.stream_end - layout_.terminating_bytes - entries_[k];
        tail -= tail & 3;
        size = tail > 0 ? tail + frame_skip(k) : static_cast<int64_t>(frame_blocks(k)) * 8;
    }
    size = (size + 3) & ~static_cast<int64_t>(3);
    int64_t end = start + size;
    return std::min(end, layout_.stream_end);
}

void ApeFrameFeeder::begin(const uint8_t* data, int length)
{
    header_bytes_ = 0;
    if (data != nullptr && length >= APE_SEEK_HEADER_SIZE && le32(data) == APE_SEEK_HEADER_MAGIC) {
        uint32_t frame = le32(data + 4);
        header_bytes_ = APE_SEEK_HEADER_SIZE;
        data += APE_SEEK_HEADER_SIZE;
        length -= APE_SEEK_HEADER_SIZE;
        if (frame < entries_.size()) {
            next_frame_ = frame;
            cursor_ = frame_start(frame);
        } else {
            next_frame_ = static_cast<uint32_t>(entries_.size());  // nothing decodable
        }
        stash_.clear();
        stash_start_ = cursor_;
    }
    window_ = data;
    window_len_ = length > 0 ? length : 0;
    // Only a short window carries the end of the file; the demuxer reads no more.
    last_ = header_bytes_ + window_len_ < APE_WINDOW_SIZE;
    if (stash_.empty())
        stash_start_ = cursor_;
}

bool ApeFrameFeeder::copy_range(int64_t from, int64_t to, uint8_t* out) const
{
    int64_t stash_end = stash_start_ + static_cast<int64_t>(stash_.size());
    if (from < stash_start_ || to > cursor_ + window_len_ || stash_end != cursor_)
        return false;
    for (int64_t p = from; p < to;) {
        if (p < stash_end) {
            int64_t n = std::min(to, stash_end) - p;
            std::memcpy(out, stash_.data() + (p - stash_start_), static_cast<size_t>(n));
            out += n;
            p += n;
        } else {
            int64_t n = to - p;
            std::memcpy(out, window_ + (p - cursor_), static_cast<size_t>(n));
            out += n;
            p += n;
        }
    }
    return true;
}

bool ApeFrameFeeder::take_frame(ApePacket* packet)
{
    if (!frames_left())
        return false;
    uint32_t k = next_frame_;
    int64_t start = frame_start(k);
    int64_t end = frame_end(k);
    if (end <= start)
        return false;
    // Complete only when the whole packet is visible, or when nothing more will come.
    int64_t visible_end = cursor_ + window_len_;
    if (end > visible_end) {
        if (!last_)
            return false;
        end = visible_end;
        if (end <= start)
            return false;
    }
    packet->frame = k;
    packet->bytes.resize(8 + static_cast<size_t>(end - start));
    put_le32(packet->bytes.data(), frame_blocks(k));
    put_le32(packet->bytes.data() + 4, frame_skip(k));
    if (!copy_range(start, end, packet->bytes.data() + 8))
        return false;
    ++next_frame_;
    return true;
}

int ApeFrameFeeder::finish(bool want_more)
{
    int take = 0;
    if (last_) {
        take = window_len_;  // the demuxer ends the stream after this call in any case
    } else if (want_more) {
        // The next window must come back full: the demuxer reads what was taken
        // plus the seek header, and the file holds `after` more bytes.
        int64_t after = layout_.stream_end - (cursor_ + window_len_);
        int64_t allowed = after - header_bytes_;
        take = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(window_len_, allowed)));
        if (after <= 0 && !frames_left())
            take = window_len_;  // everything is out: let the stream end
    }
    if (take > 0) {
        stash_.insert(stash_.end(), window_, window_ + take);
        cursor_ += take;
    }
    // Bytes before the next frame are done with.
    int64_t keep_from = frames_left() ? frame_start(next_frame_) : cursor_;
    if (keep_from > stash_start_) {
        int64_t drop = std::min<int64_t>(keep_from - stash_start_, static_cast<int64_t>(stash_.size()));
        stash_.erase(stash_.begin(), stash_.begin() + static_cast<std::ptrdiff_t>(drop));
        stash_start_ += drop;
    }
    return window_len_ - take;
}

}  // namespace kit
