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

struct component_plan {
    int h_ratio;  // output pixels per sample
    int v_ratio;
    int v_samp;
    int width_in_blocks;
    int stride;
    uint8_t* strip;  // one iMCU row of samples
    jvirt_barray_ptr coefficients;
    int32_t multiplier[64];
};

}  // namespace

struct mls_engine {
    jpeg_decompress_struct cinfo;
    mls_error error;
    mls_source source;
    mls_stream stream;
    bool created;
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
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&c);
    if (coefficients == nullptr || (several && !scans_complete(e)))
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
        p.coefficients = coefficients[ci];
        for (int k = 0; k < DCTSIZE2; ++k)
            p.multiplier[k] = (static_cast<int32_t>(info.quant_table->quantval[k]) * aan_scales[k] + 2048) >> 12;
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

// A product of the fast inverse DCT, rounded. In 64 bits: a damaged picture
// may hold coefficients whose products overflow 32 bits; a real one never does.
using idct_t = int64_t;
inline idct_t mul(idct_t x, idct_t c) { return (x * c + 128) >> 8; }

constexpr int32_t FIX_1_082392200 = 277, FIX_1_414213562 = 362, FIX_1_847759065 = 473, FIX_2_613125930 = 669;

// The low 10 bits of a result read as signed, centred and clamped.
inline uint8_t range_limit(idct_t x)
{
    int32_t v = static_cast<int32_t>((x >> 5) & 0x3FF);
    v = v >= 512 ? v - 1024 : v;
    v += 128;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void idct_block(const JCOEF* in, const int32_t* q, uint8_t* out, int stride)
{
    idct_t ws[64];
    for (int col = 0; col < 8; ++col) {
        const JCOEF* c = in + col;
        const int32_t* m = q + col;
        idct_t* w = ws + col;
        if (c[8] == 0 && c[16] == 0 && c[24] == 0 && c[32] == 0 && c[40] == 0 && c[48] == 0 && c[56] == 0) {
            idct_t dc = static_cast<idct_t>(c[0]) * m[0];
            for (int r = 0; r < 8; ++r)
                w[8 * r] = dc;
            continue;
        }
        idct_t tmp0 = static_cast<idct_t>(c[0]) * m[0], tmp1 = static_cast<idct_t>(c[16]) * m[16],
               tmp2 = static_cast<idct_t>(c[32]) * m[32], tmp3 = static_cast<idct_t>(c[48]) * m[48];
        idct_t tmp10 = tmp0 + tmp2, tmp11 = tmp0 - tmp2;
        idct_t tmp13 = tmp1 + tmp3, tmp12 = mul(tmp1 - tmp3, FIX_1_414213562) - tmp13;
        tmp0 = tmp10 + tmp13;
        tmp3 = tmp10 - tmp13;
        tmp1 = tmp11 + tmp12;
        tmp2 = tmp11 - tmp12;
        idct_t tmp4 = static_cast<idct_t>(c[8]) * m[8], tmp5 = static_cast<idct_t>(c[24]) * m[24],
               tmp6 = static_cast<idct_t>(c[40]) * m[40], tmp7 = static_cast<idct_t>(c[56]) * m[56];
        idct_t z13 = tmp6 + tmp5, z10 = tmp6 - tmp5, z11 = tmp4 + tmp7, z12 = tmp4 - tmp7;
        tmp7 = z11 + z13;
        tmp11 = mul(z11 - z13, FIX_1_414213562);
        idct_t z5 = mul(z10 + z12, FIX_1_847759065);
        tmp10 = mul(z12, FIX_1_082392200) - z5;
        tmp12 = mul(z10, -FIX_2_613125930) + z5;
        tmp6 = tmp12 - tmp7;
        tmp5 = tmp11 - tmp6;
        tmp4 = tmp10 + tmp5;
        w[0] = tmp0 + tmp7;
        w[56] = tmp0 - tmp7;
        w[8] = tmp1 + tmp6;
        w[48] = tmp1 - tmp6;
        w[16] = tmp2 + tmp5;
        w[40] = tmp2 - tmp5;
        w[32] = tmp3 + tmp4;
        w[24] = tmp3 - tmp4;
    }
    for (int row = 0; row < 8; ++row) {
        const idct_t* w = ws + 8 * row;
        uint8_t* o = out + row * stride;
        idct_t tmp10 = w[0] + w[4], tmp11 = w[0] - w[4];
        idct_t tmp13 = w[2] + w[6], tmp12 = mul(w[2] - w[6], FIX_1_414213562) - tmp13;
        idct_t tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
        idct_t z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
        idct_t tmp7 = z11 + z13;
        tmp11 = mul(z11 - z13, FIX_1_414213562);
        idct_t z5 = mul(z10 + z12, FIX_1_847759065);
        tmp10 = mul(z12, FIX_1_082392200) - z5;
        tmp12 = mul(z10, -FIX_2_613125930) + z5;
        idct_t tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;
        o[0] = range_limit(tmp0 + tmp7);
        o[7] = range_limit(tmp0 - tmp7);
        o[1] = range_limit(tmp1 + tmp6);
        o[6] = range_limit(tmp1 - tmp6);
        o[2] = range_limit(tmp2 + tmp5);
        o[5] = range_limit(tmp2 - tmp5);
        o[4] = range_limit(tmp3 + tmp4);
        o[3] = range_limit(tmp3 - tmp4);
    }
}

int decode_strip(mls_engine* e, int index)
{
    if (setjmp(e->error.jump))
        return -1;
    jpeg_decompress_struct& c = e->cinfo;
    for (int ci = 0; ci < e->components; ++ci) {
        component_plan& p = e->comp[ci];
        JBLOCKARRAY rows = c.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&c), p.coefficients,
                                                     static_cast<JDIMENSION>(index * p.v_samp),
                                                     static_cast<JDIMENSION>(p.v_samp), FALSE);
        for (int br = 0; br < p.v_samp; ++br)
            for (int bx = 0; bx < p.width_in_blocks; ++bx)
                idct_block(rows[br][bx], p.multiplier, p.strip + br * DCTSIZE * p.stride + bx * DCTSIZE, p.stride);
    }
    e->strip_index = index;
    return 0;
}

inline uint8_t clamp255(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

inline uint16_t rgb565_word(int r, int g, int b, bool rounded)
{
    if (!rounded)
        return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    int r5 = (r + 4) >> 3, g6 = (g + 2) >> 2, b5 = (b + 4) >> 3;
    return static_cast<uint16_t>((r5 > 31 ? 31 : r5) << 11 | (g6 > 63 ? 63 : g6) << 5 | (b5 > 31 ? 31 : b5));
}

inline void put_word(uint8_t* out, int x, uint16_t word)
{
    out[2 * x] = static_cast<uint8_t>(word);
    out[2 * x + 1] = static_cast<uint8_t>(word >> 8);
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
    // Rounded where the 2x2 pattern says so; the last column of an odd width never.
    int last_rounded = (width & 1) ? width - 1 : width;
    int parity = n & 1;
    bool pattern = e->pattern_2x2;
    if (p[0].h_ratio == 1 && p[1].h_ratio == p[2].h_ratio) {
        // Full-width luminance: one chroma pair serves h_ratio pixels in turn.
        int step = p[1].h_ratio;
        for (int x = 0, cx = 0; x < width; ++cx) {
            int cb = cbs[cx], cr = crs[cx];
            int red = Cr_r_tab[cr], green = (Cb_g_tab[cb] + Cr_g_tab[cr]) >> 16, blue = Cb_b_tab[cb];
            for (int k = 0; k < step && x < width; ++k, ++x) {
                int y = ys[x];
                bool rounded = pattern && ((x & 1) == parity) && x < last_rounded;
                put_word(out, x, rgb565_word(clamp255(y + red), clamp255(y + green), clamp255(y + blue), rounded));
            }
        }
        return 0;
    }
    for (int x = 0; x < width; ++x) {
        int y = ys[x / p[0].h_ratio], cb = cbs[x / p[1].h_ratio], cr = crs[x / p[2].h_ratio];
        int r = clamp255(y + Cr_r_tab[cr]);
        int g = clamp255(y + ((Cb_g_tab[cb] + Cr_g_tab[cr]) >> 16));
        int b = clamp255(y + Cb_b_tab[cb]);
        bool rounded = pattern && ((x & 1) == parity) && x < last_rounded;
        put_word(out, x, rgb565_word(r, g, b, rounded));
    }
    return 0;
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
            for (int x = 0; x < width; ++x) {
                int g = row[x];
                uint16_t word = static_cast<uint16_t>((g >> 3) << 11 | (g >> 2) << 5 | (g >> 3));
                out[2 * x] = static_cast<uint8_t>(word);
                out[2 * x + 1] = static_cast<uint8_t>(word >> 8);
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
        // The whole stream was consumed at start: no call consumes more.
        progress->status = result != 0 ? 0 : decoder->rows_delivered >= decoder->output_height ? 3 : 2;
    }
}

void armmls_decompress_some_ex(int rows, const uint8_t* data, int* error, MlsDecompress* decoder, int pixel_format,
                               MlsProgress* progress)
{
    if (decoder != nullptr && data != nullptr)
        decoder->data = data;
    armmls_decompress_some(rows, error, decoder, pixel_format, progress);
}

void armmls_decompress_stop(int* error, MlsDecompress* decoder)
{
    if (decoder == nullptr) {
        if (error != nullptr)
            *error = -1;
        return;
    }
    // Everything after the last row was read at start; only missing rows fail.
    bool whole = decoder->state == MLS_STATE_ROWS && decoder->rows_delivered >= decoder->output_height;
    close_stages(decoder->engine);
    decoder->state = MLS_STATE_DONE;
    if (error != nullptr)
        *error = whole ? 0 : -1;
}
