/*
 * Reads JPEG and PNG covers from an open KQ_FILE into one packed RGB888 block and hands that block
 * to the album-art scalers, which write the caller's pixels. A caller can test the signature,
 * probe the size through the same decoder in header-only mode, and then decode with the handle
 * back at the picture's first byte. Setup, reading and cleanup of a format sit in one function,
 * because libjpeg and libpng report errors by jumping back to a setjmp there. The JPEG side also
 * leaves its last message in two globals, which therefore belong to one decode at a time.
 */
#include "library/art/albumart_decode.h"

#include "library/art/albumart.h"
#include "library/art/albumart_scale.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <png.h>

#include <jerror.h>

char jpeg_error_msg_buffer[200];
// Set for errors and warnings alike. The JPEG row loop clears it before a scanline and reads it
// afterwards to learn whether that row raised a message.
int jpeg_error_msg_code = 0;

namespace {

// Length of a single read and of the one input buffer a decompressor keeps. It must hold at least
// the two bytes of the end marker that fill_input_buffer may put there.
constexpr size_t kJpegBufferBytes = 4096;
// Decoded RGB888 above this is refused: the board's heap cannot spare more.
constexpr uint64_t kJpegDecodeBudget = 4000000;
// What libjpeg itself may allocate for one picture: a progressive JPEG holds
// the coefficients of the whole picture, whatever the scale, so its header
// alone decides hundreds of MB. About what a 4096 x 4096 picture needs.
constexpr long kJpegMemoryBudget = 64L << 20;
// A PNG is decoded whole, without the JPEG's scaling on the way: covers up to
// 4096 x 4096 still show (the largest sold are 3000 to 4000 a side); a header
// declaring more is taken as damaged before anything is allocated.
constexpr uint64_t kPngPixelBudget = 4096ull * 4096;
// libpng's own limits: no side above this, few ancillary chunks kept, and
// none of them larger than a cover's colour profile needs.
constexpr png_uint_32 kPngMaxSide = 16384;
constexpr png_uint_32 kPngChunkCacheMax = 128;
constexpr png_alloc_size_t kPngChunkMallocMax = 1u << 20;

// `pub` has to stay the first member: libjpeg stores a pointer to it, and the callbacks cast that
// pointer back to this struct.
struct kq_jpeg_source {
    jpeg_source_mgr pub;
    KQ_FILE* file;
    // Null until kq_image_jpeg_set_read_fn runs; a null function counts as the end of the input.
    kq_image_read_fn read;
    JOCTET* buffer;
    // Tells an empty input, which is an error, from one that ends early, which is a warning.
    boolean start_of_file;
};

// `pub` comes first here too, so that the error callback can reach `jump` from cinfo->err. The
// jump is valid while kq_image_jpeg_decode, which set it, is still running.
struct kq_jpeg_error {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void store_message(j_common_ptr cinfo)
{
    // format_message may write up to JMSG_LENGTH_MAX characters, so it gets a local of that size;
    // the bounded copy then fits whatever the shared buffer holds.
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(jpeg_error_msg_buffer, sizeof(jpeg_error_msg_buffer), "%s", text);
    jpeg_error_msg_code = cinfo->err->msg_code;
}

// libjpeg calls this when it starts on the header, before the first refill.
void init_source(j_decompress_ptr cinfo)
{
    reinterpret_cast<kq_jpeg_source*>(cinfo->src)->start_of_file = TRUE;
}

// Refills the buffer from its start and does not suspend: it returns TRUE or leaves through the
// error exit. Reads are whole blocks, so the file may stand well past the bytes libjpeg has used,
// and a caller that needs a position has to seek.
boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<kq_jpeg_source*>(cinfo->src);
    int n = src->read != nullptr ? src->read(src->file, src->buffer, static_cast<int>(kJpegBufferBytes)) : 0;
    // A failed read and the end of the file are handled alike. With nothing read so far ERREXIT
    // jumps out and the decode returns 0; later on, a truncated picture is still finished and
    // shown.
    if (n <= 0) {
        if (src->start_of_file)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // A fake end-of-image marker lets libjpeg finish what it has.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(n);
    src->start_of_file = FALSE;
    return TRUE;
}

// Skips by using up whole buffers and then moving inside the last one. With 1000 bytes buffered, a
// skip of 5000 uses those, refills 4096 and moves 4000 on, leaving 96. Past the end of the file
// the refills bring 2 bytes a time, so the loop still ends.
void skip_input_data(j_decompress_ptr cinfo, long num_bytes)
{
    if (num_bytes <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (num_bytes > static_cast<long>(src->bytes_in_buffer)) {
        num_bytes -= static_cast<long>(src->bytes_in_buffer);
        (void)(*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += num_bytes;
    src->bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

// Nothing to release: the buffer lives in libjpeg's pool and the file belongs to the caller.
void term_source(j_decompress_ptr) {}

// libjpeg requires that this does not return. The message is stored before the jump, because the
// code jumped to destroys the decompressor it is formatted from.
void kq_image_jpeg_error_exit(j_common_ptr cinfo)
{
    store_message(cinfo);
    std::longjmp(reinterpret_cast<kq_jpeg_error*>(cinfo->err)->jump, 1);
}

// Takes the place of libjpeg's default, which prints to stderr.
void kq_image_jpeg_output_message(j_common_ptr cinfo) { store_message(cinfo); }

// Sends `params` to the scaler the request asks for.
int deliver(const image_decode_request* request, const unsigned char* rgb, int width, int height)
{
    // The target size is read from the request at this point, so width and height must still hold
    // the requested values. A target the scaler refuses, such as a zero width, gives 0, which
    // becomes the decoder's own result.
    image_resize_params params{};
    params.src_width = width;
    params.src_height = height;
    params.dst_width = *request->width;
    params.dst_height = *request->height;
    params.src = rgb;
    params.dst = request->pixels;
    if (request->rgb888 == 1) {
        params.bytes_per_pixel = 3;
        return kq_image_common_resize_with_bpp_convert(&params);
    }
    params.crop_blur = request->crop_blur;
    return kq_image_common_resize(&params);
}

// `pixels` is left out on purpose of this test: a size-only request has none, and for a real
// decode the scaler refuses a null destination.
bool request_usable(const image_decode_request* request)
{
    return request != nullptr && request->file != nullptr && request->width != nullptr && request->height != nullptr;
}

// The DCT scale n/8 for a requested width: never narrower than asked.
int jpeg_scale_for(unsigned picture_width, int requested_width)
{
    // Widened so that 8 * w cannot overflow. For a 1000 wide picture and 300 asked, 1000 is not
    // above 2400 or 1200 but is above 600, so the scale is 4/8 and the decode is 500 wide.
    const long long w = requested_width;
    if (picture_width > 8 * w)
        return 1;
    if (picture_width > 4 * w)
        return 2;
    if (picture_width > 2 * w)
        return 4;
    return 8;
}

// Ownership depends on who opened the file: on a match the caller gets the handle to close,
// whether it was passed in or opened here. On a mismatch a handle opened here is closed, and a
// passed one stays with its owner.
KQ_FILE* check_signature(const char* path, int offset, KQ_FILE* file, const unsigned char* sig, int length)
{
    const bool opened_here = file == nullptr;
    if (opened_here) {
        if (path == nullptr)
            return nullptr;
        file = KQ_fopen(path, "rb");
        if (file == nullptr)
            return nullptr;
    }
    // A negative offset means the current position: no seek is made before or after the test.
    if (offset >= 0)
        KQ_fseek(file, offset, SEEK_SET);
    unsigned char head[8] = {};
    // A file shorter than the signature fails the length comparison, so the zeroed rest of `head`
    // is not compared.
    const bool match = KQ_fread(head, 1, length, file) == length && std::memcmp(head, sig, static_cast<size_t>(length)) == 0;
    if (match || !opened_here) {
        if (offset >= 0)
            KQ_fseek(file, offset, SEEK_SET);
    }
    if (match) {
        kq_image_set_lastfileoffset(offset);
        return file;
    }
    if (opened_here)
        KQ_fclose(file);
    return nullptr;
}

// libpng has no short reads: the callback fills the whole buffer or calls png_error, which jumps
// back into kq_image_png_decode. The length is checked first because KQ_fread takes an int.
void kq_read_data(png_structp png, png_bytep buffer, png_size_t length)
{
    auto* file = static_cast<KQ_FILE*>(png_get_io_ptr(png));
    if (length > static_cast<png_size_t>(INT32_MAX) ||
        KQ_fread(buffer, 1, static_cast<int>(length), file) != static_cast<int>(length))
        png_error(png, "Read Error");
}

}  // namespace

int kq_image_jpeg_read_data(KQ_FILE* file, void* buffer, int length)
{
    return KQ_fread(buffer, 1, length, file);
}

void kq_image_jpeg_src(j_decompress_ptr cinfo, KQ_FILE* file)
{
    // The source and its buffer come from the permanent pool, so they last until
    // jpeg_destroy_decompress and need no free. A second call on the same decompressor reuses them
    // and keeps its read function. jpeg_create_decompress must have run, as it sets up `mem` and
    // clears `src`.
    if (cinfo->src == nullptr) {
        auto* src = static_cast<kq_jpeg_source*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(kq_jpeg_source)));
        src->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferBytes));
        src->read = nullptr;
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<kq_jpeg_source*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    // An empty buffer makes libjpeg call fill_input_buffer before it looks at any data.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->file = file;
}

void kq_image_jpeg_set_read_fn(j_decompress_ptr cinfo, kq_image_read_fn read)
{
    // Needs kq_image_jpeg_src to have run first, since that creates the struct written here.
    reinterpret_cast<kq_jpeg_source*>(cinfo->src)->read = read;
}

KQ_FILE* kq_image_jpeg_check_marker(const char* path, int offset, KQ_FILE* file)
{
    static const unsigned char kSoi[2] = {0xFF, 0xD8};
    return check_signature(path, offset, file, kSoi, 2);
}

KQ_FILE* kq_image_png_check_is_png(const char* path, int offset, KQ_FILE* file)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return check_signature(path, offset, file, kSignature, 8);
}

int kq_image_jpeg_decode(image_decode_request* request)
{
    if (!request_usable(request))
        return 0;
    jpeg_decompress_struct cinfo;
    kq_jpeg_error err;
    // Touched between setjmp and a jump back: kept volatile.
    unsigned char* volatile rgb = nullptr;
    // The error handlers and the setjmp come before jpeg_create_decompress, because that call can
    // already raise an error.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = kq_image_jpeg_error_exit;
    err.pub.output_message = kq_image_jpeg_output_message;
    // Errors from libjpeg calls below land here. `rgb` is null until its malloc, so the free is
    // right at whatever stage the jump came.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::free(rgb);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    // Beyond it libjpeg asks for a backing store, which this build refuses with an error.
    cinfo.mem->max_memory_to_use = kJpegMemoryBudget;
    kq_image_jpeg_src(&cinfo, request->file);
    kq_image_jpeg_set_read_fn(&cinfo, kq_image_jpeg_read_data);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    if (request->size_only == 1) {
        *request->width = static_cast<int32_t>(cinfo.image_width);
        *request->height = static_cast<int32_t>(cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // These settings stand between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which acts on them. Greyscale pictures are widened to RGB by libjpeg;
    // a colour space it cannot convert ends in the error jump.
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.dither_mode = JDITHER_NONE;
    cinfo.scale_denom = 8;
    int n = jpeg_scale_for(cinfo.image_width, *request->width);
    // In 64 bits: a damaged frame header can declare 65500 x 65500.
    const uint64_t full = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height * 3;
    // Halving n quarters the output. A 3000 x 3000 picture is 27000000 bytes; asked for 1000 it
    // starts at n = 4 with 6750000, still over budget, and goes to n = 2 with 1687500. That
    // decodes 750 wide, less than asked, and the scaler enlarges it. If even 1/8 is too large, n
    // becomes 0 and the picture is refused.
    while (n >= 1 && full / (static_cast<uint64_t>(8 / n) * static_cast<uint64_t>(8 / n)) >= kJpegDecodeBudget)
        n /= 2;
    if (n < 1) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    cinfo.scale_num = static_cast<unsigned>(n);
    if (!jpeg_start_decompress(&cinfo)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_components);
    // One row from the image pool, released by libjpeg. The full picture is malloced separately,
    // so it outlives the finish or abort below.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(row_bytes), 1);
    const size_t out_row = static_cast<size_t>(cinfo.output_width) * 3;
    rgb = static_cast<unsigned char*>(std::malloc(out_row * cinfo.output_height));
    // The component count must be 3, because the row copy and the scalers assume packed RGB.
    if (rgb == nullptr || cinfo.output_components != 3) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::free(rgb);
        return 0;
    }
    bool warned = false;
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_error_msg_code = 0;
        // Taken before the read, which advances output_scanline.
        const JDIMENSION line = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        if (jpeg_error_msg_code != 0)
            warned = true;
        std::memcpy(rgb + static_cast<size_t>(line) * out_row, row[0], out_row);
    }
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    // Finishing reads on to the end marker, and an error there would jump back and drop the rows
    // already decoded. After a warning the rest is therefore abandoned and the picture is still
    // delivered.
    if (warned)
        jpeg_abort_decompress(&cinfo);
    else
        jpeg_finish_decompress(&cinfo);
    const int delivered = deliver(request, rgb, width, height);
    jpeg_destroy_decompress(&cinfo);
    std::free(rgb);
    return delivered;
}

int kq_image_png_decode(image_decode_request* request)
{
    if (!request_usable(request))
        return 0;
    unsigned char signature[8];
    // The signature is consumed by hand, so png_set_sig_bytes below has to tell libpng that 8
    // bytes are gone.
    if (KQ_fread(signature, 1, 8, request->file) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return 0;
    // With null handlers libpng uses its own, whose errors jump to the png_jmpbuf set below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return 0;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    unsigned char* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // Reached from png_error, including the one in kq_read_data. Both pointers are volatile so
    // that their values survive the jump.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rows);
        std::free(pixels);
        return 0;
    }
    png_set_read_fn(png, request->file, kq_read_data);
    png_set_sig_bytes(png, 8);
    // The limits must be set before png_read_info, which enforces them on the header. They hold
    // for size probes as well.
    png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_cache_max(png, kPngChunkCacheMax);
    png_set_chunk_malloc_max(png, kPngChunkMallocMax);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
    if (request->size_only == 1) {
        *request->width = static_cast<int32_t>(width);
        *request->height = static_cast<int32_t>(height);
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    // Checked after the size-only exit, so a probe can report a picture the decode refuses: 16000
    // x 2000 is within the side limit but has 32000000 pixels. The largest accepted, 4096 x 4096,
    // takes 50331648 bytes as RGB888.
    if (static_cast<uint64_t>(width) * height > kPngPixelBudget) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    // From here to png_read_update_info the transforms bring the PNG colour types to 8-bit RGB:
    // depth to one byte, grey and palette to three channels, transparency to alpha, and alpha
    // blended into a background.
    if (bit_depth == 16)
        png_set_strip_16(png);
    png_set_packing(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_color_16p file_background = nullptr;
    if (png_get_bKGD(png, info, &file_background) != 0 && file_background != nullptr) {
        // The file's background is in the file's own format, perhaps a palette index, so libpng is
        // told to expand it. The white fallback is already 8-bit RGB and is passed without
        // expansion.
        png_set_background(png, file_background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    } else {
        png_color_16 white{};
        white.red = white.green = white.blue = white.gray = 255;
        png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    }
    // Has to precede png_read_update_info. An interlaced picture is built in several passes over
    // the same rows, which is why the whole image is kept in memory.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    // Confirms the transforms gave packed RGB without padding, the layout deliver passes on.
    if (png_get_channels(png, info) != 3 || row_bytes != static_cast<size_t>(width) * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    // In 64 bits: the IHDR alone decides the size, and 100000 x 100000 wraps 32.
    const uint64_t total = static_cast<uint64_t>(row_bytes) * height;
    const uint64_t row_table = static_cast<uint64_t>(height) * sizeof(png_bytep);
    if (total > SIZE_MAX || row_table > SIZE_MAX) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(total)));
    rows = static_cast<png_bytep*>(std::malloc(static_cast<size_t>(height) * sizeof(png_bytep)));
    if (pixels == nullptr || rows == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rows);
        std::free(pixels);
        return 0;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + static_cast<size_t>(y) * row_bytes;
    png_read_image(png, rows);
    // Reads the chunks after the image data. An error there jumps back before deliver, so nothing
    // is written to the caller's pixels.
    png_read_end(png, nullptr);
    const int delivered = deliver(request, pixels, static_cast<int>(width), static_cast<int>(height));
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::free(pixels);
    return delivered;
}

namespace {

// Runs the given decoder in size-only mode, which returns before pixels are touched. The position
// is restored after a failed probe too, so a decode can follow directly.
int get_size(KQ_FILE* file, int offset, int* width, int* height, int (*decode)(image_decode_request*))
{
    int w = 0, h = 0;
    int ok = 0;
    if (file != nullptr) {
        KQ_fseek(file, offset, SEEK_SET);
        image_decode_request request{};
        request.size_only = 1;
        request.file = file;
        request.width = &w;
        request.height = &h;
        ok = decode(&request);
        KQ_fseek(file, offset, SEEK_SET);
    }
    // A header value too large for an int comes out negative and is refused here along with zero.
    if (ok != 1 || w <= 0 || h <= 0)
        w = h = 0, ok = 0;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    return ok;
}

}  // namespace

int kq_image_jpeg_get_size(KQ_FILE* file, int offset, int* width, int* height)
{
    return get_size(file, offset, width, height, kq_image_jpeg_decode);
}

int kq_image_png_get_size(KQ_FILE* file, int offset, int* width, int* height)
{
    return get_size(file, offset, width, height, kq_image_png_decode);
}
