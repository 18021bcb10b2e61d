/*
 * Loads an ADIF stream into memory, parses its header and cuts the data behind it into AAC blocks,
 * each given out with an ADTS header. Since the blocks carry no lengths, each one is measured by
 * trial decoding with libavcodec. Reading and seeking share a byte position, a block index and a
 * table of block starts that grows as blocks are found. open() must succeed first, because it sets
 * up the decoder and the table's first entry.
 */
#include "platform/codec_kit/kit_aac_adif.h"

#include <climits>
#include <cstring>

namespace kit {

namespace {

// An ADIF file is read whole; a larger one is refused.
constexpr int64_t kMaxAdifBytes = 64 << 20;
// Samples per channel in one block; turns block numbers into times and back.
constexpr int kSamplesPerFrame = 1024;
// The largest raw data block an ADTS frame can carry.
constexpr size_t kMaxBlock = 8191 - ADTS_HEADER_BYTES;

// `bytes` is the header's length, and so the offset of the first raw data block.
struct AdifHeader {
    AacConfig config;
    int bitrate = 0;
    size_t bytes = 0;
};

// adif_header() with its program configuration elements; only a single mono
// or stereo element can be described to the decoder and to ADTS.
bool parse_adif(const uint8_t* p, size_t n, AdifHeader* out)
{
    BitReader br(p, n);
    if (br.read(32) != 0x41444946)  // "ADIF"
        return false;
    if (br.read(1))
        br.skip(72);  // copyright id
    br.read(1);       // original
    br.read(1);       // home
    int bitstream_type = static_cast<int>(br.read(1));
    out->bitrate = static_cast<int>(br.read(23));
    // The field holds the count minus one, so 0 means one program configuration.
    int pces = static_cast<int>(br.read(4)) + 1;
    if (pces != 1)
        return false;
    // The fullness field is present only for a constant-rate stream (type 0); reading it otherwise
    // would shift every later field.
    if (bitstream_type == 0)
        br.read(20);  // buffer fullness
    br.read(4);       // element instance tag
    // The two-bit profile is one below the audio object type: 1 becomes 2, AAC LC.
    int object = static_cast<int>(br.read(2)) + 1;
    int rate_index = static_cast<int>(br.read(4));
    int front = static_cast<int>(br.read(4));
    int side = static_cast<int>(br.read(4));
    int back = static_cast<int>(br.read(4));
    int lfe = static_cast<int>(br.read(2));
    int assoc = static_cast<int>(br.read(3));
    int cc = static_cast<int>(br.read(4));
    if (br.read(1))
        br.read(4);  // mono mixdown
    if (br.read(1))
        br.read(4);  // stereo mixdown
    if (br.read(1))
        br.read(3);  // matrix mixdown
    int channels = 0;
    for (int i = 0; i < front + side + back; ++i) {
        channels += br.read(1) ? 2 : 1;
        br.read(4);
    }
    if (front + side + back != 1 || lfe != 0 || cc != 0)
        return false;
    br.skip(static_cast<size_t>(assoc) * 4);
    br.byte_align();
    int comment = static_cast<int>(br.read(8));
    br.skip(static_cast<size_t>(comment) * 8);
    // Overrun is tested once, after all fields are read, so nothing reaches `out` from a header
    // that was cut short.
    if (br.overrun() || aac_sample_rate(rate_index) == 0)
        return false;
    out->config.object_type = object;
    out->config.rate_index = rate_index;
    out->config.sample_rate = aac_sample_rate(rate_index);
    out->config.channels = channels;
    // With a single mono or stereo element the channel configuration number equals the channel
    // count, 1 or 2.
    out->config.channel_config = channels;
    out->bytes = br.position() / 8;
    return true;
}

}  // namespace

bool AdifReader::open(const AudioDmxCallbacks& cb, FILE* file, int64_t start, int64_t end)
{
    init_library();
    if (end - start <= 4 || end - start > kMaxAdifBytes)
        return false;
    std::vector<uint8_t> all(static_cast<size_t>(end - start));
    if (cb.fseek64_fn(file, start, SEEK_SET) != 0 || cb.fread_fn(all.data(), 1, all.size(), file) != all.size())
        return false;
    AdifHeader h;
    // A header with no data behind it is refused as well.
    if (!parse_adif(all.data(), all.size(), &h) || h.bytes >= all.size())
        return false;
    config_ = h.config;
    bitrate_ = h.bitrate;
    data_.assign(all.begin() + static_cast<std::ptrdiff_t>(h.bytes), all.end());

    // The probing decoder gets the same configuration as an AudioSpecificConfig.
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    if (codec == nullptr)
        return false;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx)
        return false;
    // The codec context releases extradata with libavutil's allocator, so it must come from there,
    // with the zeroed padding that bit readers may run into.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata == nullptr)
        return false;
    // Five bits of object type, four of rate index, four of channel configuration, then three zero
    // bits. Type 2, index 4 and 2 channels give 0x12 0x10.
    ctx->extradata[0] = static_cast<uint8_t>(config_.object_type << 3 | config_.rate_index >> 1);
    ctx->extradata[1] = static_cast<uint8_t>((config_.rate_index & 1) << 7 | config_.channel_config << 3);
    ctx->extradata_size = 2;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    probe_ = std::move(ctx);
    pkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!pkt_ || !frame_)
        return false;
    // Block 0 starts at offset 0; seek() relies on the table never being empty.
    starts_.push_back(0);
    return true;
}

int AdifReader::duration_ms() const
{
    if (bitrate_ <= 0)
        return 0;
    // Estimated from the header's bitrate: 480000 bytes at 128000 bit/s give 30000 ms. The 64-bit
    // product avoids overflow, and the result is capped at INT_MAX.
    int64_t ms = static_cast<int64_t>(data_.size()) * 8 * 1000 / bitrate_;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool AdifReader::probe_ok(size_t offset, size_t length)
{
    // Each trial must start from a clean decoder, or the state left by the previous length would
    // affect the result.
    avcodec_flush_buffers(probe_.get());
    if (av_new_packet(pkt_.get(), static_cast<int>(length)) < 0)
        return false;
    std::memcpy(pkt_->data, data_.data() + offset, length);
    int r = avcodec_send_packet(probe_.get(), pkt_.get());
    av_packet_unref(pkt_.get());
    if (r < 0)
        return false;
    r = avcodec_receive_frame(probe_.get(), frame_.get());
    av_frame_unref(frame_.get());
    return r == 0;
}

// A block decodes from a packet exactly when the packet holds all of it: the
// shortest packet that decodes is the block.
int AdifReader::block_length(size_t offset)
{
    size_t left = data_.size() - offset;
    size_t hi = left < kMaxBlock ? left : kMaxBlock;
    // The longest candidate goes first: if even that does not decode, no shorter one is tried.
    if (hi == 0 || !probe_ok(offset, hi))
        return -1;
    size_t lo = 1;
    // Binary search: `hi` is always a length that decoded, and lengths below `lo` are taken as too
    // short. The range stays under 8192, so at most 13 halvings are needed.
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (probe_ok(offset, mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return static_cast<int>(hi);
}

int AdifReader::next_frame(std::vector<uint8_t>* frame)
{
    if (pos_ >= data_.size())
        return -1;
    int len = block_length(pos_);
    if (len <= 0) {
        // Without a length the next block cannot be located, so the stream ends here and at_end()
        // turns true.
        pos_ = data_.size();
        return -1;
    }
    frame->resize(ADTS_HEADER_BYTES + static_cast<size_t>(len));
    if (!make_adts_header(config_, len, frame->data()))
        return -1;
    std::memcpy(frame->data() + ADTS_HEADER_BYTES, data_.data() + pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    // The time reported belongs to the block just delivered, while index_ moves on to the next.
    stamp_index_ = index_;
    ++index_;
    // Only a block reached for the first time adds a start; replaying after a seek back leaves the
    // table as it is.
    if (index_ == starts_.size())
        starts_.push_back(pos_);
    return 0;
}

int AdifReader::frame_start_ms() const
{
    // Block 10 at 44100 Hz starts at 10 * 1024 * 1000 / 44100 = 232 ms.
    return static_cast<int>(static_cast<int64_t>(stamp_index_) * kSamplesPerFrame * 1000 / config_.sample_rate);
}

int AdifReader::seek(int target_ms)
{
    // Rounds down to the block containing the target: 1000 ms at 44100 Hz is sample 44100, in
    // block 43, which starts at 998 ms.
    size_t target = static_cast<size_t>(static_cast<int64_t>(target_ms) * config_.sample_rate / 1000 / kSamplesPerFrame);
    if (target < starts_.size()) {
        index_ = target;
        stamp_index_ = target;
        pos_ = starts_[target];
        return 0;
    }
    // Blocks not found yet: walk on to the target.
    index_ = starts_.size() - 1;
    // Resumes at the furthest known start; each next_frame() call measures one block and extends
    // the table, so a long first seek costs many trial decodes.
    pos_ = starts_.back();
    std::vector<uint8_t> scratch;
    while (index_ < target)
        if (next_frame(&scratch) < 0)
            return -1;
    // next_frame() left the stamp on the block before the target; this moves it to the one that
    // comes next.
    stamp_index_ = index_;
    return 0;
}

}  // namespace kit
