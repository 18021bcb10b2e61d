// The kit's LATM parser: finds AAC frames in LOAS (LATM with sync) and ADTS
// streams, or in raw AudioMuxElements with a given StreamMuxConfig, and hands
// each out as an ADTS frame.
#include "platform/codec_kit/codec_kit.h"
#include "platform/codec_kit/kit_frames.h"
#include "platform/codec_kit/kit_latm.h"

#include <cstring>
#include <new>
#include <vector>

namespace kit {

namespace {

// Input without any sync is not kept beyond this.
constexpr size_t kMaxPending = 65536;
constexpr int kLoasHeaderBytes = 3;

// Reads LATM's variable-length number: two bits hold the byte count minus one, then the bytes
// follow, highest first. Bits 01 with bytes 0x01 and 0x2C give 300. At most four bytes follow, so
// the value fits in 32 bits.
uint32_t latm_value(BitReader& br)
{
    int bytes = static_cast<int>(br.read(2));
    uint32_t v = 0;
    for (int i = 0; i <= bytes; ++i)
        v = v << 8 | br.read(8);
    return v;
}

}  // namespace

// Fields are not byte-aligned and each starts where the last one ended, so even ignored ones have
// to be read. config_, have_config_, bsac_ and the caller's rate and channels change only once the
// whole config has been read without overrun.
bool LatmParser::read_stream_mux_config(BitReader& br)
{
    int version = static_cast<int>(br.read(1));
    if (version == 1 && br.read(1) != 0)
        return false;  // audioMuxVersionA: reserved
    if (version == 1)
        latm_value(br);  // taraBufferFullness
    br.read(1);          // allStreamsSameTimeFraming
    sub_frames_ = static_cast<int>(br.read(6)) + 1;
    int programs = static_cast<int>(br.read(4)) + 1;
    int layers = static_cast<int>(br.read(3)) + 1;
    if (programs != 1 || layers != 1)
        return false;
    AacConfig cfg;
    if (version == 0) {
        if (!read_audio_specific_config(br, &cfg))
            return false;
    } else {
        // Version 1 gives the length of the AudioSpecificConfig in bits, so what its reader leaves
        // over is skipped. Version 0 has no length: the next field starts where that reader
        // stopped.
        uint32_t asc_bits = latm_value(br);
        size_t start = br.position();
        if (!read_audio_specific_config(br, &cfg))
            return false;
        size_t used = br.position() - start;
        if (used > asc_bits)
            return false;
        br.skip(asc_bits - used);
    }
    frame_length_type_ = static_cast<int>(br.read(3));
    if (frame_length_type_ == 0)
        br.read(8);  // latmBufferFullness
    else if (frame_length_type_ == 1)
        fixed_frame_bytes_ = static_cast<int>(br.read(9)) + 20;
    else
        return false;  // CELP and HVXC layers
    if (br.read(1)) {    // otherDataPresent
        if (version == 1) {
            latm_value(br);
        } else {
            // Version 0 codes the size of the other data byte by byte, each after a flag that
            // tells whether another follows. The overrun check ends the loop on cut input.
            int esc;
            do {
                esc = static_cast<int>(br.read(1));
                br.read(8);
            } while (esc && !br.overrun());
        }
    }
    if (br.read(1))  // crcCheckPresent
        br.read(8);
    if (br.overrun())
        return false;
    config_ = cfg;
    have_config_ = true;
    bsac_ = cfg.object_type == 22;
    if (rate_out_ != nullptr)
        *rate_out_ = cfg.sample_rate;
    if (channels_out_ != nullptr)
        *channels_out_ = cfg.channels;
    return true;
}

// One AudioMuxElement; its first subframe becomes the output frame.
int LatmParser::read_mux_element(const uint8_t* data, size_t size, bool config_present)
{
    // The result is the number of bytes left in frame_, 0 while no configuration is known, or -1
    // when the element can't be read.
    BitReader br(data, size);
    if (config_present) {
        // A set bit keeps the last configuration, so a stream joined midway yields nothing until
        // an element carries one.
        bool same = br.read(1) != 0;
        if (!same && !read_stream_mux_config(br))
            return -1;
    }
    if (!have_config_)
        return 0;  // no configuration yet: wait for one
    size_t payload = 0;
    if (frame_length_type_ == 0) {
        uint32_t b;
        // The length is a sum of bytes that ends with the first one below 255: 255, 255 and 10
        // make 520.
        do {
            b = br.read(8);
            payload += b;
        } while (b == 255 && !br.overrun());
    } else {
        payload = static_cast<size_t>(fixed_frame_bytes_);
    }
    if (br.overrun() || payload == 0 || payload > size)
        return -1;
    raw_.resize(payload);
    // The payload can start in the middle of a byte, so it goes through the bit reader instead of
    // a plain copy.
    for (size_t i = 0; i < payload; ++i)
        raw_[i] = static_cast<uint8_t>(br.read(8));
    if (br.overrun())
        return -1;
    frame_.resize(ADTS_HEADER_BYTES + payload);
    if (!make_adts_header(config_, static_cast<int>(payload), frame_.data())) {
        // Not expressible as ADTS (BSAC and the like): the raw payload.
        frame_.assign(raw_.begin(), raw_.end());
    } else {
        std::memcpy(frame_.data() + ADTS_HEADER_BYTES, raw_.data(), payload);
    }
    return static_cast<int>(frame_.size());
}

// rate and channels may be null; otherwise they are kept and written again during feed, so they
// have to outlive the parser. Without a config the parser is valid and searches for sync; with one
// it is valid only if that config parses.
LatmParser::LatmParser(const uint8_t* config, int config_len, int* rate, int* channels)
    : rate_out_(rate), channels_out_(channels)
{
    if (config != nullptr && config_len > 0) {
        BitReader br(config, static_cast<size_t>(config_len));
        raw_mode_ = read_stream_mux_config(br);
        valid_ = raw_mode_;
    }
}

// A result of 0 with a null frame means that more input is needed; it is not an error.
int LatmParser::feed(const uint8_t* data, int length, const uint8_t** frame, int* frame_length)
{
    *frame = nullptr;
    *frame_length = 0;
    if (!valid_)
        return -1;
    if (raw_mode_) {
        if (data == nullptr || length <= 0)
            return 0;
        int n = read_mux_element(data, static_cast<size_t>(length), false);
        if (n < 0)
            return -1;
        *frame = frame_.data();
        *frame_length = n;
        return 0;
    }
    if (data != nullptr && length > 0)
        pending_.insert(pending_.end(), data, data + length);
    // Every complete frame goes out at once; the decoder driver decodes them
    // one after the other, so the parser never falls behind its input.
    out_.clear();
    size_t pos = 0;
    while (pos + 2 < pending_.size()) {
        const uint8_t* p = pending_.data() + pos;
        size_t avail = pending_.size() - pos;
        // The top 11 bits are the LOAS sync, the low 13 the length without this header. 0x56 0xE1
        // 0x20 gives 288, so the whole frame takes 291 bytes.
        if (p[0] == 0x56 && (p[1] & 0xE0) == 0xE0) {
            size_t len = static_cast<size_t>((p[1] & 0x1F) << 8 | p[2]);
            if (avail < kLoasHeaderBytes + len)
                break;  // wait for the rest
            int n = read_mux_element(p + kLoasHeaderBytes, len, true);
            if (n < 0) {
                // Moving on by one byte, not by the claimed length, keeps a real sync inside that
                // range within reach.
                ++pos;  // a false sync
                continue;
            }
            transport_ = true;
            pos += kLoasHeaderBytes + len;
            out_.insert(out_.end(), frame_.begin(), frame_.begin() + n);
            continue;
        }
        int alen = adts_frame_length(p, static_cast<int>(avail));
        if (alen > 0) {
            if (avail < static_cast<size_t>(alen))
                break;
            AacConfig cfg;
            int flen = 0;
            parse_adts_header(p, static_cast<int>(avail), &cfg, &flen);
            transport_ = true;
            if (rate_out_ != nullptr)
                *rate_out_ = cfg.sample_rate;
            if (channels_out_ != nullptr)
                *channels_out_ = cfg.channels;
            out_.insert(out_.end(), p, p + alen);
            pos += static_cast<size_t>(alen);
            continue;
        }
        // Zero keeps the bytes from pos on for the next call; a negative length means no ADTS
        // header starts here, so the search moves on.
        if (alen == 0)
            break;
        ++pos;
    }
    // Applies only when the walk stopped at the very first byte. A LOAS frame has at most 8194
    // bytes, so waiting for one never gets this far. Two bytes stay because a sync test needs
    // three.
    if (out_.empty() && pos == 0 && pending_.size() > kMaxPending)
        pos = pending_.size() - 2;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (!out_.empty()) {
        *frame = out_.data();
        *frame_length = static_cast<int>(out_.size());
    }
    return 0;
}

}  // namespace kit

void* latm_parser_init(const uint8_t* config, int config_len, int* sample_rate, int* channels,
                       const CdkCallbacks* callbacks)
{
    (void)callbacks;
    auto* p = new (std::nothrow) kit::LatmParser(config, config_len, sample_rate, channels);
    if (p != nullptr && !p->valid()) {
        delete p;
        return nullptr;
    }
    return p;
}

int latm_parser_get_frame(void* parser, const uint8_t* data, int length, uint8_t** frame, int* frame_length,
                          int flags)
{
    (void)flags;
    if (parser == nullptr || frame == nullptr || frame_length == nullptr)
        return -1;
    // The frame lies in the parser's own buffer: the caller must not free it and has to copy what
    // it needs beyond the next call or the close.
    const uint8_t* f = nullptr;
    int r = static_cast<kit::LatmParser*>(parser)->feed(data, length, &f, frame_length);
    *frame = const_cast<uint8_t*>(f);
    return r;
}

int latm_parser_get_header_type(void* parser)
{
    // The answer turns to 2 with the first LOAS or ADTS frame found and stays there for the
    // parser's life.
    return parser != nullptr && static_cast<kit::LatmParser*>(parser)->transport_stream() ? 2 : 1;
}

void latm_parser_close(void* parser) { delete static_cast<kit::LatmParser*>(parser); }
