// libjpeg reads the markers and decodes the entropy-coded data into
// coefficients; the rest is ours, since libjpeg cannot be told the device
// decoder's rounding of its fast inverse DCT, its dialect of markers or its
// RGB565 pattern. The functions that call libjpeg come back through setjmp
// and hold nothing with a destructor.
#include "ui_bridge/bitmap/mls_decode.h"

#include "platform/swf_engine/swf_kit.h"
#include "ui_bridge/bitmap/mls_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <jerror.h>

namespace {

enum mls_state { MLS_STATE_NONE = 0, MLS_STATE_ROWS = 2, MLS_STATE_DONE = 3, MLS_STATE_FAILED = -1 };

constexpr size_t COPY_BYTES = 100;  // a refill's copy when the stream is read in steps
constexpr uint32_t PROBE_WORK_BYTES = 10240;
constexpr int ROWS_PER_CALL = 10;
constexpr uint64_t MAX_WORK_BYTES = 0xFFFFFFFFu;
// A block whose coefficient products stay within this keeps every sum of
// the inverse DCT within 32 bits (its butterflies grow a product at most
// 70000-fold).
constexpr int32_t NARROW_PRODUCT = 24576;

// The fast inverse DCT's scale factors, round(16384 x s(i) x s(j)) with
// s(0) = 1 and s(k) = sqrt(2) cos(k pi / 16), in natural order.
constexpr int32_t aan_scales[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,
    8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

struct mls_error {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool data_ran_out;  // a scan met the end of the data before it was complete
};

struct mls_source {
    jpeg_source_mgr pub;
    const mls_stream* stream;
    int next_piece;
    const uint8_t* rest;  // of the current piece, when copying
    size_t rest_length;
    uint8_t* copy;  // null: the pieces are handed over in place
    bool supplied;
    bool fake_eoi;
    uint32_t consumed;
};

// Stands in for libjpeg's virtual block arrays. A picture of several scans
// keeps the whole picture's coefficients, zeroed, in the work area (the probe
// counted them); a picture of one scan keeps only the iMCU row being decoded,
// taken from libjpeg's pool of the decode, and rows are made as they are asked.
struct coefficient_store {
    JBLOCK* blocks;
    JBLOCKROW* window;  // the rows handed out by the last access
    JDIMENSION blocks_per_row;
    JDIMENSION picture_rows;
    JDIMENSION max_access;
    bool rolling;  // one iMCU row, zeroed before each is decoded into it
};

struct component_plan {
    int h_ratio;  // output pixels per sample
    int v_ratio;
    int v_samp;
    int width_in_blocks;
    int stride;
    uint8_t* strip;  // one iMCU row of samples
    coefficient_store* store;
    int32_t multiplier[64];
    int32_t narrow_limit[64];  // the largest coefficient whose product keeps the inverse DCT in 32 bits
};

}  // namespace

struct mls_engine {
    jpeg_decompress_struct cinfo;
    mls_error error;
    mls_source source;
    mls_stream stream;
    bool created;
    bool one_scan;  // decoded an iMCU row at a time as rows are asked
    MlsDecompress* decoder;  // whose work area holds the store of several scans
    coefficient_store* stores[3];
    int store_count;
    bool colour;
    bool pattern_2x2;  // the rounded/truncated RGB565 pattern of merged 2x2 at format 16
    int components;
    component_plan comp[3];
    int strip_rows;
    int strip_index;
    uint8_t* row;
};

namespace {

uint32_t round8(uint32_t x) { return (x + 7) & ~7u; }
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// The next bytes of the work area, or null when they do not fit.
void* carve(MlsDecompress* d, size_t bytes, size_t align)
{
    size_t start = (d->work_used + align - 1) & ~(align - 1);
    bytes = (bytes + 3) & ~static_cast<size_t>(3);
    if (start > d->work_size || bytes > d->work_size - start)
        return nullptr;
    d->work_used = static_cast<uint32_t>(start + bytes);
    return d->work_base + start;
}

int bytes_per_pixel(int format)
{
    if (format == 8)
        return 1;
    if (format >= 12 && format <= 17)
        return 2;
    if (format == 18 || format == 19 || format == 24 || format == 25)
        return 3;
    if (format == 32 || format == 33)
        return 4;
    return 0;
}

// ---- libjpeg's managers ---------------------------------------------------------

void error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<mls_error*>(cinfo->err)->jump, 1); }

void emit_message(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER)
        reinterpret_cast<mls_error*>(cinfo->err)->data_ran_out = true;
}

void output_message(j_common_ptr) {}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    static const JOCTET fake_eoi[2] = {0xFF, JPEG_EOI};
    auto* src = reinterpret_cast<mls_source*>(cinfo->src);
    const mls_stream& stream = *src->stream;
    while (src->rest_length == 0 && src->next_piece < stream.count) {
        src->rest = stream.piece[src->next_piece].data;
        src->rest_length = stream.piece[src->next_piece].length;
        ++src->next_piece;
    }
    if (src->rest_length == 0) {
        if (!src->supplied)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // The end of the data: an end-of-image marker lets libjpeg finish what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->fake_eoi = true;
        src->pub.next_input_byte = fake_eoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    size_t n = src->rest_length;
    if (src->copy != nullptr) {
        n = n < COPY_BYTES ? n : COPY_BYTES;
        std::memcpy(src->copy, src->rest, n);
        src->pub.next_input_byte = src->copy;
    } else {
        src->pub.next_input_byte = src->rest;
    }
    src->pub.bytes_in_buffer = n;
    src->rest += n;
    src->rest_length -= n;
    src->consumed += static_cast<uint32_t>(n);
    src->supplied = true;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<mls_source*>(cinfo->src);
    if (count <= 0)
        return;
    size_t n = static_cast<size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        src->pub.bytes_in_buffer = 0;
        fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

// Rewrites the stream and readies libjpeg over it; 0 or -1. `copy`: a
// buffer of COPY_BYTES when the stream is to be read in copied steps.
int open_stages(mls_engine* e, const uint8_t* data, size_t length, const MlsTables& tables, bool quality_defined,
                uint8_t* copy)
{
    std::memset(e, 0, sizeof *e);
    e->strip_index = -1;
    if (mls_rewrite(data, length, tables, quality_defined, e->stream) != 0)
        return -1;
    e->cinfo.err = jpeg_std_error(&e->error.pub);
    e->error.pub.error_exit = error_exit;
    e->error.pub.emit_message = emit_message;
    e->error.pub.output_message = output_message;
    if (setjmp(e->error.jump))
        return -1;
    e->created = true;
    jpeg_create_decompress(&e->cinfo);
    mls_source& src = e->source;
    src.pub.init_source = init_source;
    src.pub.fill_input_buffer = fill_input_buffer;
    src.pub.skip_input_data = skip_input_data;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = term_source;
    src.stream = &e->stream;
    src.copy = copy;
    e->cinfo.src = &src.pub;
    jpeg_read_header(&e->cinfo, TRUE);
    return 0;
}

void close_stages(mls_engine* e)
{
    if (e != nullptr && e->created) {
        jpeg_destroy_decompress(&e->cinfo);
        e->created = false;
    }
}

bool multiple_scans(const jpeg_decompress_struct& c) { return c.progressive_mode || c.comps_in_scan < c.num_components; }

// A picture of more than one scan decodes only when its data held every scan whole.
bool scans_complete(const mls_engine* e)
{
    const jpeg_decompress_struct& c = e->cinfo;
    if (e->error.data_ran_out)
        return false;
    if (c.progressive_mode) {
        for (int ci = 0; ci < c.num_components; ++ci)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (c.coef_bits[ci][k] != 0)
                    return false;
        return true;
    }
    for (int ci = 0; ci < e->stream.frame_components && ci < 4; ++ci)
        if (!e->stream.scanned[e->stream.frame_ids[ci]])
            return false;
    return true;
}

// libjpeg's coefficient controller asks for one store per component and
// reaches it only through access_virt_barray, which these replace.
jvirt_barray_ptr request_store(j_common_ptr common, int, boolean, JDIMENSION blocks_per_row, JDIMENSION rows,
                               JDIMENSION max_access)
{
    auto* e = reinterpret_cast<mls_engine*>(common);
    if (e->store_count >= 3 || max_access == 0)
        ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
    JDIMENSION held = e->one_scan ? max_access : rows;
    size_t bytes = static_cast<size_t>(blocks_per_row) * held * sizeof(JBLOCK);
    size_t control = sizeof(coefficient_store) + static_cast<size_t>(max_access) * sizeof(JBLOCKROW);
    coefficient_store* s = nullptr;
    if (e->one_scan) {
        s = static_cast<coefficient_store*>(common->mem->alloc_small(common, JPOOL_IMAGE, control));
        s->blocks = static_cast<JBLOCK*>(common->mem->alloc_large(common, JPOOL_IMAGE, bytes));
    } else {
        s = static_cast<coefficient_store*>(carve(e->decoder, control, 16));
        void* blocks = s != nullptr ? carve(e->decoder, bytes, 16) : nullptr;
        if (blocks == nullptr)
            ERREXIT1(common, JERR_OUT_OF_MEMORY, 10);
        std::memset(blocks, 0, bytes);
        s->blocks = static_cast<JBLOCK*>(blocks);
    }
    s->window = reinterpret_cast<JBLOCKROW*>(s + 1);
    s->blocks_per_row = blocks_per_row;
    s->picture_rows = rows;
    s->max_access = max_access;
    s->rolling = e->one_scan;
    e->stores[e->store_count++] = s;
    return reinterpret_cast<jvirt_barray_ptr>(s);
}

JBLOCKARRAY access_store(j_common_ptr common, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count, boolean writable)
{
    auto* s = reinterpret_cast<coefficient_store*>(handle);
    if (count > s->max_access || static_cast<uint64_t>(start) + count > s->picture_rows)
        ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
    size_t first = s->rolling ? 0 : start;
    for (JDIMENSION i = 0; i < count; ++i)
        s->window[i] = s->blocks + (first + i) * s->blocks_per_row;
    // libjpeg decodes into zeroed blocks, writing only the coefficients a block codes.
    if (s->rolling && writable)
        std::memset(s->blocks, 0, static_cast<size_t>(count) * s->blocks_per_row * sizeof(JBLOCK));
    return s->window;
}

// Reads the whole picture into coefficients and plans its rows; 0 or -1.
int read_picture(MlsDecompress* d, mls_engine* e, int format)
{
    if (setjmp(e->error.jump))
        return -1;
    jpeg_decompress_struct& c = e->cinfo;
    if (c.arith_code)
        return -1;
    if (c.num_components != 1 && c.num_components != 3)
        return -1;
    e->colour = c.num_components == 3;
    // Only YCbCr colour: an RGB-coded picture is refused, as on the device.
    if (e->colour && (c.jpeg_color_space != JCS_YCbCr || format < 12 || format > 17))
        return -1;
    bool several = multiple_scans(c);
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = FALSE;
    e->decoder = d;
    e->one_scan = !several;
    c.mem->request_virt_barray = request_store;
    c.mem->access_virt_barray = access_store;
    if (several) {
        // Every scan is read now, into the store in the work area.
        if (jpeg_read_coefficients(&c) == nullptr || !scans_complete(e))
            return -1;
    } else {
        // Buffered mode without output: each jpeg_consume_input decodes one iMCU row.
        c.buffered_image = TRUE;
        c.raw_data_out = TRUE;
        jpeg_start_decompress(&c);
    }
    if (e->store_count != c.num_components)
        return -1;
    d->image_width = static_cast<int>(c.image_width);
    d->image_height = static_cast<int>(c.image_height);
    d->output_width = d->image_width;
    d->output_height = d->image_height;
    d->in_color_space = c.jpeg_color_space;
    d->out_color_space = e->colour ? JCS_RGB565 : JCS_GRAYSCALE;
    int row_bytes = d->output_width * (format == 32 || format == 33 ? 4 : e->colour ? 2 : 1);
    e->row = static_cast<uint8_t*>(carve(d, static_cast<size_t>(row_bytes), 4));
    if (e->row == nullptr)
        return -1;
    e->components = c.num_components;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& info = c.comp_info[ci];
        component_plan& p = e->comp[ci];
        if (c.max_h_samp_factor % info.h_samp_factor != 0 || c.max_v_samp_factor % info.v_samp_factor != 0 ||
            info.quant_table == nullptr)
            return -1;
        p.h_ratio = c.max_h_samp_factor / info.h_samp_factor;
        p.v_ratio = c.max_v_samp_factor / info.v_samp_factor;
        p.v_samp = info.v_samp_factor;
        p.width_in_blocks = static_cast<int>(info.width_in_blocks);
        p.stride = p.width_in_blocks * DCTSIZE;
        p.store = e->stores[ci];
        for (int k = 0; k < DCTSIZE2; ++k) {
            p.multiplier[k] = (static_cast<int32_t>(info.quant_table->quantval[k]) * aan_scales[k] + 2048) >> 12;
            p.narrow_limit[k] = p.multiplier[k] == 0 ? 32767 : std::min(32767, NARROW_PRODUCT / p.multiplier[k]);
        }
        p.strip = static_cast<uint8_t*>(carve(d, static_cast<size_t>(p.stride) * p.v_samp * DCTSIZE, 4));
        if (p.strip == nullptr)
            return -1;
    }
    bool merged = e->colour && c.comp_info[0].h_samp_factor == 2 &&
                  c.comp_info[0].v_samp_factor <= 2 && c.comp_info[1].h_samp_factor == 1 &&
                  c.comp_info[1].v_samp_factor == 1 && c.comp_info[2].h_samp_factor == 1 &&
                  c.comp_info[2].v_samp_factor == 1;
    e->pattern_2x2 = merged && c.comp_info[0].v_samp_factor == 2 && format == 16;
    e->strip_rows = c.max_v_samp_factor * DCTSIZE;
    return 0;
}

// ---- our stages -----------------------------------------------------------------

// The inverse DCT, in plain loops over the 8 columns and then the 8 rows of
// a block so that the compiler can run the lanes side by side. Its products
// are rounded: (x * c + 128) >> 8.
constexpr int32_t FIX_1_082392200 = 277, FIX_1_414213562 = 362, FIX_1_847759065 = 473, FIX_2_613125930 = 669;

// One pass over eight lanes: lane l of input k is in[8 * k + l], its output k out[8 * k + l].
template <typename T>
inline void idct_pass(const T* __restrict in, T* __restrict out)
{
    for (int l = 0; l < 8; ++l) {
        T tmp10 = in[l] + in[32 + l], tmp11 = in[l] - in[32 + l];
        T tmp13 = in[16 + l] + in[48 + l];
        T tmp12 = (((in[16 + l] - in[48 + l]) * FIX_1_414213562 + 128) >> 8) - tmp13;
        T tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
        T z13 = in[40 + l] + in[24 + l], z10 = in[40 + l] - in[24 + l];
        T z11 = in[8 + l] + in[56 + l], z12 = in[8 + l] - in[56 + l];
        T tmp7 = z11 + z13;
        tmp11 = ((z11 - z13) * FIX_1_414213562 + 128) >> 8;
        T z5 = ((z10 + z12) * FIX_1_847759065 + 128) >> 8;
        tmp10 = ((z12 * FIX_1_082392200 + 128) >> 8) - z5;
        tmp12 = ((z10 * -FIX_2_613125930 + 128) >> 8) + z5;
        T tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
        out[l] = tmp0 + tmp7;
        out[56 + l] = tmp0 - tmp7;
        out[8 + l] = tmp1 + tmp6;
        out[48 + l] = tmp1 - tmp6;
        out[16 + l] = tmp2 + tmp5;
        out[40 + l] = tmp2 - tmp5;
        out[32 + l] = tmp3 + tmp4;
        out[24 + l] = tmp3 - tmp4;
    }
}

// The low 10 bits of a result read as signed, centred and clamped.
template <typename T>
inline uint8_t range_limit(T x)
{
    int32_t v = static_cast<int32_t>((x >> 5) & 0x3FF);
    v = (v ^ 0x200) - 0x200 + 128;
    v = v < 0 ? 0 : v;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// T is int32_t where the block's products are small enough for every sum
// to fit, else int64_t: a damaged picture may hold coefficients whose
// products overflow 32 bits; a real one never does. Both give the same pixels.
template <typename T>
void idct_block(const JCOEF* in, const int32_t* q, uint8_t* out, int stride)
{
    T a[64], b[64];
    for (int k = 0; k < 64; ++k)
        a[k] = static_cast<T>(in[k]) * q[k];
    idct_pass(a, b);  // columns, lane = column
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            a[8 * c + r] = b[8 * r + c];
    idct_pass(a, b);  // rows, lane = row: b[8 * column + row]
    uint8_t pixels[64];
    for (int k = 0; k < 64; ++k)
        pixels[k] = range_limit(b[k]);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            out[r * stride + c] = pixels[8 * c + r];
}

void idct_any(const JCOEF* in, const component_plan& p, uint8_t* out)
{
    int32_t ac = 0, wide = 0;
    for (int k = 0; k < 64; ++k) {
        int32_t c = in[k];
        ac |= k == 0 ? 0 : c;
        wide |= p.narrow_limit[k] - (c < 0 ? -c : c);
    }
    if (ac == 0) {
        // Only the DC term: every pass leaves it as it is, so every pixel is the same.
        uint8_t v = range_limit(static_cast<int64_t>(in[0]) * p.multiplier[0]);
        for (int r = 0; r < 8; ++r)
            std::memset(out + r * p.stride, v, 8);
    } else if (wide >= 0) {
        idct_block<int32_t>(in, p.multiplier, out, p.stride);
    } else {
        idct_block<int64_t>(in, p.multiplier, out, p.stride);
    }
}

// The strip of iMCU row `index`: for a picture of one scan the next row of
// the stream, decoded now.
int decode_strip(mls_engine* e, int index)
{
    if (setjmp(e->error.jump))
        return -1;
    jpeg_decompress_struct& c = e->cinfo;
    if (e->one_scan) {
        if (index != e->strip_index + 1)
            return -1;
        int result = jpeg_consume_input(&c);
        if (result != JPEG_ROW_COMPLETED && result != JPEG_SCAN_COMPLETED)
            return -1;
    }
    for (int ci = 0; ci < e->components; ++ci) {
        component_plan& p = e->comp[ci];
        JBLOCKARRAY rows = e->one_scan ? access_store(reinterpret_cast<j_common_ptr>(&c),
                                                      reinterpret_cast<jvirt_barray_ptr>(p.store), 0,
                                                      static_cast<JDIMENSION>(p.v_samp), FALSE)
                                       : access_store(reinterpret_cast<j_common_ptr>(&c),
                                                      reinterpret_cast<jvirt_barray_ptr>(p.store),
                                                      static_cast<JDIMENSION>(index * p.v_samp),
                                                      static_cast<JDIMENSION>(p.v_samp), FALSE);
        for (int br = 0; br < p.v_samp; ++br)
            for (int bx = 0; bx < p.width_in_blocks; ++bx)
                idct_any(rows[br][bx], p, p.strip + br * DCTSIZE * p.stride + bx * DCTSIZE);
    }
    e->strip_index = index;
    return 0;
}

inline int32_t clamp255(int32_t x)
{
    x = x < 0 ? 0 : x;
    return x > 255 ? 255 : x;
}

inline void put_word(uint8_t* out, int x, uint32_t word)
{
    out[2 * x] = static_cast<uint8_t>(word);
    out[2 * x + 1] = static_cast<uint8_t>(word >> 8);
}

// A chunk of words in a row, low bytes first: one copy on a little-endian host.
template <int N>
void put_words(uint8_t* out, const uint16_t (&words)[N])
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, words, sizeof words);
#else
    for (int x = 0; x < N; ++x)
        put_word(out, x, words[x]);
#endif
}

// The RGB565 word; `round` adds 4, 2, 4 before the shifts (0, 0, 0 truncates).
inline uint32_t rgb565(int32_t r, int32_t g, int32_t b, int32_t round_rb, int32_t round_g)
{
    int32_t r5 = (r + round_rb) >> 3, g6 = (g + round_g) >> 2, b5 = (b + round_rb) >> 3;
    r5 = r5 > 31 ? 31 : r5;
    g6 = g6 > 63 ? 63 : g6;
    b5 = b5 > 31 ? 31 : b5;
    return static_cast<uint32_t>(r5 << 11 | g6 << 5 | b5);
}

inline int16_t clamp16(int16_t x, int16_t high)
{
    x = x < 0 ? 0 : x;
    return x > high ? high : x;
}

constexpr int CHUNK = 128;  // pixels converted at once, at most

// N pixels with the chroma terms already spread to each pixel; every value
// fits 16 bits, so the lanes are narrow.
template <int N>
void rgb565_chunk(const uint8_t* ys, const int16_t* red, const int16_t* green, const int16_t* blue,
                  const int16_t* round_rb, const int16_t* round_g, uint8_t* out)
{
    uint16_t words[N];
    for (int x = 0; x < N; ++x) {
        int16_t y = ys[x];
        int16_t r = clamp16(static_cast<int16_t>(y + red[x]), 255), g = clamp16(static_cast<int16_t>(y + green[x]), 255),
                b = clamp16(static_cast<int16_t>(y + blue[x]), 255);
        int16_t r5 = static_cast<int16_t>((r + round_rb[x]) >> 3), g6 = static_cast<int16_t>((g + round_g[x]) >> 2),
                b5 = static_cast<int16_t>((b + round_rb[x]) >> 3);
        r5 = r5 > 31 ? 31 : r5;
        g6 = g6 > 63 ? 63 : g6;
        b5 = b5 > 31 ? 31 : b5;
        words[x] = static_cast<uint16_t>(static_cast<uint16_t>(r5) << 11 | static_cast<uint16_t>(g6) << 5 |
                                         static_cast<uint16_t>(b5));
    }
    put_words(out, words);
}

// Full-width luminance with H pixels to each chroma pair, in chunks: the
// pair's terms are looked up once and spread to its pixels, then the chunk
// is converted. `parity`: which pixel of each pair is rounded (-1: none).
template <int H>
void colour_row(const uint8_t* ys, const uint8_t* cbs, const uint8_t* crs, uint8_t* out, int width, int parity)
{
    constexpr int PAIRS = CHUNK / H, PIXELS = PAIRS * H;
    int16_t round_rb[CHUNK], round_g[CHUNK];
    for (int x = 0; x < CHUNK; ++x) {
        bool rounded = ((x % H) & 1) == parity;
        round_rb[x] = rounded ? 4 : 0;
        round_g[x] = rounded ? 2 : 0;
    }
    int pairs = width / H;
    int16_t red[CHUNK] = {}, green[CHUNK] = {}, blue[CHUNK] = {};
    for (int start = 0; start < pairs; start += PAIRS) {
        int n = std::min(PAIRS, pairs - start);
        for (int i = 0; i < n; ++i) {
            int cb = cbs[start + i], cr = crs[start + i];
            auto r = static_cast<int16_t>(Cr_r_tab[cr]), g = static_cast<int16_t>((Cb_g_tab[cb] + Cr_g_tab[cr]) >> 16),
                 b = static_cast<int16_t>(Cb_b_tab[cb]);
            for (int k = 0; k < H; ++k) {
                red[H * i + k] = r;
                green[H * i + k] = g;
                blue[H * i + k] = b;
            }
        }
        const uint8_t* y = ys + start * H;
        uint8_t* o = out + 2 * start * H;
        if (n == PAIRS) {
            rgb565_chunk<PIXELS>(y, red, green, blue, round_rb, round_g, o);
        } else {
            uint8_t y_part[CHUNK] = {}, o_part[2 * CHUNK];
            std::memcpy(y_part, y, static_cast<size_t>(n) * H);
            rgb565_chunk<PIXELS>(y_part, red, green, blue, round_rb, round_g, o_part);
            std::memcpy(o, o_part, static_cast<size_t>(n) * H * 2);
        }
    }
    // The pixels of a last, partial pair, and the last column of an odd width, are truncated.
    for (int x = pairs * H; x < width; ++x) {
        int32_t v = ys[x], cb = cbs[pairs], cr = crs[pairs];
        int32_t r = clamp255(v + Cr_r_tab[cr]), g = clamp255(v + ((Cb_g_tab[cb] + Cr_g_tab[cr]) >> 16)),
                b = clamp255(v + Cb_b_tab[cb]);
        put_word(out, x, rgb565(r, g, b, 0, 0));
    }
}

// Output row n into the row buffer: grey samples, or RGB565 words.
int decode_row(mls_engine* e, int n, int width)
{
    int strip = n / e->strip_rows;
    if (strip != e->strip_index && decode_strip(e, strip) != 0)
        return -1;
    int line = n % e->strip_rows;
    const component_plan* p = e->comp;
    if (!e->colour) {
        std::memcpy(e->row, p[0].strip + line * p[0].stride, static_cast<size_t>(width));
        return 0;
    }
    const uint8_t* ys = p[0].strip + (line / p[0].v_ratio) * p[0].stride;
    const uint8_t* cbs = p[1].strip + (line / p[1].v_ratio) * p[1].stride;
    const uint8_t* crs = p[2].strip + (line / p[2].v_ratio) * p[2].stride;
    uint8_t* out = e->row;
    // The 2x2 pattern rounds the pixels of even columns in even rows and of odd columns in odd rows.
    int parity = e->pattern_2x2 ? (n & 1) : -1;
    if (p[0].h_ratio == 1 && p[1].h_ratio == p[2].h_ratio && p[1].h_ratio <= 4) {
        // By the pixels to each chroma pair; the 2x2 pattern has two.
        using colour_fn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, int);
        constexpr colour_fn by_ratio[] = {nullptr, colour_row<1>, colour_row<2>, colour_row<3>, colour_row<4>};
        by_ratio[p[1].h_ratio](ys, cbs, crs, out, width, parity);
        return 0;
    }
    for (int x = 0; x < width; ++x) {
        int y = ys[x / p[0].h_ratio], cb = cbs[x / p[1].h_ratio], cr = crs[x / p[2].h_ratio];
        int32_t r = clamp255(y + Cr_r_tab[cr]);
        int32_t g = clamp255(y + ((Cb_g_tab[cb] + Cr_g_tab[cr]) >> 16));
        int32_t b = clamp255(y + Cb_b_tab[cb]);
        put_word(out, x, rgb565(r, g, b, 0, 0));
    }
    return 0;
}

// CHUNK grey samples widened to RGB565 words.
void grey_chunk(const uint8_t* grey, uint8_t* out)
{
    uint16_t words[CHUNK];
    for (int x = 0; x < CHUNK; ++x) {
        auto g = static_cast<uint16_t>(grey[x]);
        words[x] = static_cast<uint16_t>((g >> 3) << 11 | (g >> 2) << 5 | (g >> 3));
    }
    put_words(out, words);
}

// Places the decoded row at row n of the pixel buffer in the caller's format.
void v_emit_scanline(MlsDecompress* d, const mls_engine* e, int format)
{
    int width = d->output_width;
    int bpp = bytes_per_pixel(format);
    if (bpp != 0 && d->pixels != nullptr) {
        uint8_t* out = d->pixels + static_cast<size_t>(d->rows_delivered) * static_cast<size_t>(width) * bpp;
        const uint8_t* row = e->row;
        if (e->colour || bpp == 1) {
            std::memcpy(out, row, static_cast<size_t>(width) * (e->colour ? 2 : 1));
        } else if (bpp == 2) {
            for (int x = 0; x < width; x += CHUNK) {
                int n = std::min(CHUNK, width - x);
                if (n == CHUNK) {
                    grey_chunk(row + x, out + 2 * x);
                } else {
                    uint8_t part[CHUNK] = {}, words[2 * CHUNK];
                    std::memcpy(part, row + x, static_cast<size_t>(n));
                    grey_chunk(part, words);
                    std::memcpy(out + 2 * x, words, static_cast<size_t>(n) * 2);
                }
            }
        } else {
            for (int x = 0; x < width; ++x) {
                uint8_t* o = out + x * bpp;
                o[0] = o[1] = o[2] = row[x];
                if (bpp == 4)
                    o[3] = 0xFF;
            }
        }
    }
    ++d->rows_delivered;
}

// A picture of one scan is read as its rows are made: when the caller's
// stream moves, the reader's pointers into it move with it.
void follow_stream(mls_engine* e, const uint8_t* from, const uint8_t* to, uint32_t length)
{
    auto moved = [&](const uint8_t*& p) {
        uintptr_t at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(from);
        if (p != nullptr && at >= base && at < base + length)
            p = to + (at - base);
    };
    for (int i = 0; i < e->stream.count; ++i)
        moved(e->stream.piece[i].data);
    moved(e->source.rest);
    moved(e->source.pub.next_input_byte);
}

void fail(MlsDecompress* d, int* error)
{
    if (d != nullptr) {
        close_stages(d->engine);
        d->state = MLS_STATE_FAILED;
    }
    if (error != nullptr)
        *error = -1;
}

// The probe's header reading: the work size by the picture's dimensions and,
// for pictures of more than one scan, its store of coefficients; 0 or -1.
int probe_header(mls_engine* e, uint64_t* work, uint32_t* width, uint32_t* height)
{
    if (setjmp(e->error.jump))
        return -1;
    const jpeg_decompress_struct& c = e->cinfo;
    *width = c.image_width;
    *height = c.image_height;
    if (c.image_width == 0 || c.image_height == 0)
        return -1;
    uint64_t half = std::max(round8(round8(c.image_width) / 2), round8(round8(c.image_height) / 2));
    uint64_t size = half * 60 + 16500;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& info = c.comp_info[ci];
        uint64_t wb = info.width_in_blocks, hb = info.height_in_blocks;
        if (multiple_scans(c)) {
            uint64_t h = static_cast<uint64_t>(info.h_samp_factor), v = static_cast<uint64_t>(info.v_samp_factor);
            size += 128 * ((wb + h - 1) / h * h) * ((hb + v - 1) / v * v);
        }
        if (c.out_color_space == JCS_CMYK)
            size += 64 * wb;
    }
    *work = size;
    return 0;
}

}  // namespace

int s3a_getMlsSize(void* kit, int mls_only, const uint8_t* data, int length, int pixel_format, uint16_t* width,
                   uint16_t* height, uint32_t* work_size)
{
    if (data == nullptr || length <= 0)
        return 0;
    uint32_t w = 0, h = 0;
    uint64_t work = 0;
    if (length >= 12 && std::memcmp(data + 4, "MLS", 3) == 0) {
        h = be16(data + 8);
        w = be16(data + 10);
        work = static_cast<uint64_t>(std::max(round8(h), round8(w))) * 38 + 9996;
    } else if (mls_only) {
        return 0;
    } else {
        auto* area = static_cast<uint8_t*>(s3a_knlMalloc(kit, static_cast<int>(PROBE_WORK_BYTES)));
        if (area == nullptr)
            return 0;
        MlsDecompress d{};
        d.work_base = area;
        d.work_size = PROBE_WORK_BYTES;
        uint16_t quant[2][65];
        MlsTables tables{};
        tables.quant_table0 = quant[0];
        tables.quant_table1 = quant[1];
        MLS_TABLE_Initialize(&tables);
        auto* e = static_cast<mls_engine*>(carve(&d, sizeof(mls_engine), 16));
        auto* copy = static_cast<uint8_t*>(carve(&d, COPY_BYTES, 4));
        int result = e != nullptr && copy != nullptr &&
                             open_stages(e, data, static_cast<size_t>(length), tables, false, copy) == 0 &&
                             probe_header(e, &work, &w, &h) == 0
                         ? 0
                         : -1;
        close_stages(e);
        s3a_knlFree(kit, area);
        if (result != 0)
            return 0;
    }
    if (pixel_format == 19 || pixel_format == 24 || pixel_format == 32)
        work += 2 * static_cast<uint64_t>(round8(w));
    // The work size is a 32-bit count: a picture needing more is refused, not wrapped.
    if (work > MAX_WORK_BYTES)
        return 0;
    if (width != nullptr)
        *width = static_cast<uint16_t>(w);
    if (height != nullptr)
        *height = static_cast<uint16_t>(h);
    if (work_size != nullptr)
        *work_size = static_cast<uint32_t>(work);
    return 1;
}

int s3a_decodeMls(void* kit, const uint8_t* data, int length, uint32_t work_size, int pixel_format, uint8_t* pixels)
{
    if (work_size > 0x7FFFFFFFu)
        return 0;
    auto* decoder = static_cast<MlsDecompress*>(s3a_knlMalloc(kit, static_cast<int>(sizeof(MlsDecompress))));
    auto* work = static_cast<uint8_t*>(s3a_knlMalloc(kit, static_cast<int>(work_size)));
    auto* quant0 = static_cast<uint16_t*>(s3a_knlMalloc(kit, 65 * sizeof(uint16_t)));
    auto* quant1 = static_cast<uint16_t*>(s3a_knlMalloc(kit, 65 * sizeof(uint16_t)));
    int result = 0;
    if (decoder != nullptr && work != nullptr && quant0 != nullptr && quant1 != nullptr) {
        MlsTables tables{};
        tables.quant_table0 = quant0;
        tables.quant_table1 = quant1;
        int width = 0, height = 0, error = 0;
        if (armmls_decompress_start(length, data, pixels, work, work_size, &width, &height, &error, &tables, decoder,
                                    pixel_format, nullptr) != nullptr) {
            for (int done = 0; done < height; done += ROWS_PER_CALL)
                armmls_decompress_some(ROWS_PER_CALL, &error, decoder, pixel_format, nullptr);
            armmls_decompress_stop(&error, decoder);
            result = error == 0 ? 1 : 0;
        }
    }
    s3a_knlFree(kit, quant1);
    s3a_knlFree(kit, quant0);
    s3a_knlFree(kit, work);
    s3a_knlFree(kit, decoder);
    return result;
}

MlsDecompress* armmls_decompress_start(int length, const uint8_t* data, uint8_t* pixels, uint8_t* work, uint32_t work_size,
                                       int* width, int* height, int* error, MlsTables* tables, MlsDecompress* decoder,
                                       int pixel_format, MlsProgress* progress)
{
    if (progress != nullptr)
        *progress = {};
    if (decoder == nullptr || tables == nullptr || data == nullptr || length <= 0 || work == nullptr ||
        tables->quant_table0 == nullptr || tables->quant_table1 == nullptr) {
        fail(nullptr, error);
        return nullptr;
    }
    MLS_TABLE_Initialize(tables);
    // Byte 7 is an MLS header's quality; it is read whatever the stream is.
    int quality = length > 7 ? static_cast<int8_t>(data[7]) : 0;
    mls_quality_tables(quality, tables->quant_table0, tables->quant_table1);
    std::memset(decoder, 0, sizeof *decoder);
    decoder->data = data;
    decoder->length = static_cast<uint32_t>(length);
    decoder->pixels = pixels;
    decoder->work_base = work;
    decoder->work_size = work_size;
    decoder->tables = tables;
    auto* e = static_cast<mls_engine*>(carve(decoder, sizeof(mls_engine), 16));
    uint8_t* copy = progress != nullptr ? static_cast<uint8_t*>(carve(decoder, COPY_BYTES, 4)) : nullptr;
    if (e == nullptr || (progress != nullptr && copy == nullptr)) {
        fail(decoder, error);
        return nullptr;
    }
    decoder->engine = e;
    if (open_stages(e, data, static_cast<size_t>(length), *tables, quality != 0, copy) != 0 ||
        read_picture(decoder, e, pixel_format) != 0) {
        fail(decoder, error);
        if (progress != nullptr)
            progress->status = 0;
        return nullptr;
    }
    decoder->consumed = e->source.consumed;
    decoder->state = MLS_STATE_ROWS;
    if (width != nullptr)
        *width = decoder->output_width;
    if (height != nullptr)
        *height = decoder->output_height;
    if (error != nullptr)
        *error = 0;
    if (progress != nullptr) {
        progress->consumed += static_cast<int32_t>(e->source.consumed);
        progress->status = 1;
    }
    return decoder;
}

void armmls_decompress_some(int rows, int* error, MlsDecompress* decoder, int pixel_format, MlsProgress* progress)
{
    int result = 0;
    if (decoder == nullptr || decoder->state != MLS_STATE_ROWS) {
        result = -1;
    } else {
        for (int i = 0; i < rows && decoder->rows_delivered < decoder->output_height; ++i) {
            if (decode_row(decoder->engine, decoder->rows_delivered, decoder->output_width) != 0) {
                decoder->state = MLS_STATE_FAILED;
                result = -1;
                break;
            }
            v_emit_scanline(decoder, decoder->engine, pixel_format);
            if (progress != nullptr)
                progress->rows = decoder->rows_delivered;
        }
    }
    if (error != nullptr)
        *error = result;
    if (progress != nullptr) {
        if (decoder != nullptr && decoder->engine != nullptr && decoder->engine->source.consumed > decoder->consumed) {
            progress->consumed += static_cast<int32_t>(decoder->engine->source.consumed - decoder->consumed);
            decoder->consumed = decoder->engine->source.consumed;
        }
        progress->status = result != 0 ? 0 : decoder->rows_delivered >= decoder->output_height ? 3 : 2;
    }
}

void armmls_decompress_some_ex(int rows, const uint8_t* data, int* error, MlsDecompress* decoder, int pixel_format,
                               MlsProgress* progress)
{
    if (decoder != nullptr && data != nullptr && data != decoder->data) {
        if (decoder->state == MLS_STATE_ROWS)
            follow_stream(decoder->engine, decoder->data, data, decoder->length);
        decoder->data = data;
    }
    armmls_decompress_some(rows, error, decoder, pixel_format, progress);
}

void armmls_decompress_stop(int* error, MlsDecompress* decoder)
{
    if (decoder == nullptr) {
        if (error != nullptr)
            *error = -1;
        return;
    }
    // What follows the last row cannot spoil the picture: only missing rows fail.
    bool whole = decoder->state == MLS_STATE_ROWS && decoder->rows_delivered >= decoder->output_height;
    close_stages(decoder->engine);
    decoder->state = MLS_STATE_DONE;
    if (error != nullptr)
        *error = whole ? 0 : -1;
}
