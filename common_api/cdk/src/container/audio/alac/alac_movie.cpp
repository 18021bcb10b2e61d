/*
 * Reads the atoms of an MP4 or QuickTime file and gathers what an ALAC decoder needs: packet
 * sizes, chunk offsets, the magic cookie and the place of the media data. qtmovie_read loops over
 * the top-level atoms and hands 'moov' to the box walker, whose visitors descend to 'stbl' and
 * fill the caller's alac_movie_info. A failed read yields zeros and sets the stream's eof flag,
 * which nothing here clears, so a run of fields can be read first and checked once. qtmovie_read
 * leaves its context on the g_qtmovie stack; qtmovie_destroy must take it off while the info still
 * exists.
 */
#include "common_api/cdk/src/container/audio/alac/alac_movie.h"

#include "common_api/cdk/src/container/audio/mp4_box.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// 0 stands for a little-endian host; read_ordered swaps when this differs from the stream's own
// flag.
int host_bigendian = 0;
// Set from the 'ftyp' brand; makes read_stsd search the sample entry for a 'wave' atom instead of
// taking all its trailing bytes as the cookie.
int alac_in_quicktime_movie = 0;
// Taken from 'mdhd' and used by read_stsd as the sample rate, so 'mdhd' has to come before 'minf'
// within its 'mdia'.
uint32_t alac_timescale = 0;

namespace {

// A magic cookie is a few dozen bytes; a damaged entry size must not make us
// allocate the file.
constexpr uint32_t kMaxCookie = 1u << 20;
// The 32 bytes of kHdlrMin plus the 1024-byte name buffer in read_chunk_hdlr.
constexpr uint32_t kHdlrMax = 1056;
// The 8-byte atom header plus the six 32-bit fields that read_chunk_hdlr discards.
constexpr uint32_t kHdlrMin = 32;

// State of one qtmovie_read, passed to each visitor as its context. It borrows the stream and the
// info; only the tables hanging off the info are freed with it.
struct MovieContext {
    qt_stream* stream;
    alac_movie_info* res;
    mp4_box_walk walk;
    // The open stream's context while a probe of the next file runs: put back
    // when the probe's context is destroyed, so neither loses its tables.
    MovieContext* previous;
};

// Top of the stack of contexts linked through `previous`; qtmovie_adjust_start_pos and
// qtmovie_destroy act on this one.
MovieContext* g_qtmovie = nullptr;

constexpr uint32_t kBrands[] = {
    mp4_fourcc("M4A "), mp4_fourcc("m4a "), mp4_fourcc("M4B "), mp4_fourcc("mp42"), mp4_fourcc("3gp6"), mp4_fourcc("3gp5"),
    mp4_fourcc("3gp4"), mp4_fourcc("3g2a"), mp4_fourcc("pvmm"), mp4_fourcc("qt  "), mp4_fourcc("isom"),
};

bool known_brand(uint32_t brand)
{
    for (uint32_t b : kBrands)
        if (b == brand)
            return true;
    return false;
}

// Bytes from the stream's position to the end of its file; no bound for a
// stream that is no regular file.
uint64_t bytes_to_end(qt_stream* s)
{
    // A pipe fails ftello or is no regular file, so only the atom's own size limits the table
    // there.
    struct stat st {};
    off_t at = ::ftello(s->f);
    if (at < 0 || ::fstat(::fileno(s->f), &st) != 0 || !S_ISREG(st.st_mode))
        return UINT64_MAX;
    return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

// Reads a table of `count` 32-bit values into a fresh block, replacing `*table`.
// The atoms' sizes come from the file too: a table the file cannot hold is
// refused before it is allocated.
bool read_table(qt_stream* s, uint32_t count, uint32_t room_bytes, uint32_t** table, uint32_t* num)
{
    // Multiplied in 64 bits: a count of 0x40000001 would wrap to 4 bytes in 32 bits and pass both
    // tests.
    if (static_cast<uint64_t>(count) * 4 > room_bytes || static_cast<uint64_t>(count) * 4 > bytes_to_end(s))
        return false;
    // A second table of the same kind, for instance from another track, replaces the first;
    // freeing it here keeps it from leaking.
    std::free(*table);
    *table = nullptr;
    *num = 0;
    if (count == 0)
        return true;
    auto* t = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(count) * 4));
    if (t == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        t[i] = stream_read_uint32(s);
    // The values read past the end are zeros, so one check after the loop is enough; `*table` is
    // then still null and its count 0.
    if (stream_eof(s)) {
        std::free(t);
        return false;
    }
    *table = t;
    *num = count;
    return true;
}

// QuickTime movies keep the cookie inside a 'wave' atom: find its 'alac' child.
uint32_t find_wave_cookie(const uint8_t* p, uint32_t n)
{
    // Reads four bytes without a bounds check; the loops below guarantee at + 4 <= n before each
    // call.
    auto be32 = [&](uint32_t at) {
        return static_cast<uint32_t>(p[at]) << 24 | static_cast<uint32_t>(p[at + 1]) << 16 |
               static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 3];
    };
    uint32_t i = 0;
    while (i + 4 <= n) {
        if (!(p[i] == 'w' && std::memcmp(p + i + 1, "ave", 3) == 0)) {
            ++i;
            continue;
        }
        // p[i - 4] holds the 'wave' atom's size.
        if (i < 4) {
            ++i;
            continue;
        }
        // From here offsets count from the atom's size field. With "wave" found at 4, wave_start
        // is 0 and the first child starts at 8; a 12-byte child there puts the next one at 20, and
        // if that is 'alac', 20 is returned, so the cookie includes the child's own size and type.
        uint32_t wave_start = i - 4;
        uint32_t wave_size = be32(wave_start);
        // A size running beyond the buffer is cut to n; comparing with n - wave_start avoids an
        // overflow in the sum.
        uint32_t wave_end = wave_size > n - wave_start ? n : wave_start + wave_size;
        uint32_t child = i + 4;
        while (child + 8 <= wave_end) {
            uint32_t csize = be32(child);
            // A size of 0 would never advance the loop, and one larger than the rest would leave
            // the atom.
            if (csize < 2 || csize > wave_end - child)
                break;
            if (be32(child + 4) == mp4_fourcc("alac"))
                return child;
            child += csize;
        }
        i += 4;  // back to the byte scan
    }
    return n;  // not found: the cookie is what remains behind the scan
}

// Reads the sample descriptions, `size` being the whole atom with its header. The fields and
// cookie of the last entry read remain in `res`, and one entry that is not 'alac' refuses the
// file.
bool read_stsd(qt_stream* s, alac_movie_info* res, uint32_t size)
{
    if (size < 16)
        return false;
    stream_read_uint32(s);  // version and flags
    uint32_t count = stream_read_uint32(s);
    // 16 is the atom header, the version word and the entry count; `left` is what the entries may
    // still use.
    uint32_t left = size - 16;
    for (uint32_t e = 0; e < count; ++e) {
        // 36 bytes is the fixed part read below, from the entry's size to the fraction of its
        // rate. Testing it first also stops a huge `count` as soon as the atom is used up.
        if (left < 36)
            return false;
        uint32_t esize = stream_read_uint32(s);
        if (esize < 36 || esize > left)
            return false;
        left -= esize;
        res->format = stream_read_uint32(s);
        uint8_t reserved[6];
        stream_read(s, sizeof reserved, reserved);
        stream_read_uint16(s);  // data reference index
        stream_read_uint16(s);  // version
        stream_read_uint16(s);  // revision
        stream_read_uint32(s);  // vendor
        res->channels = stream_read_uint16(s);
        res->sample_size = stream_read_uint16(s);
        stream_read_uint16(s);  // compression id
        stream_read_uint16(s);  // packet size
        res->sample_rate = stream_read_uint16(s);
        stream_read_uint16(s);  // fraction
        if (stream_eof(s))
            return false;
        // The entry holds only 16 bits of whole hertz, so a rate such as 96000 does not fit; the
        // media timescale takes precedence.
        if (res->sample_rate != alac_timescale)
            res->sample_rate = alac_timescale;
        // What follows the fixed part: the cookie itself, or in QuickTime files the atoms around
        // it.
        uint32_t rest = esize - 36;
        if (rest > kMaxCookie)
            return false;
        std::vector<uint8_t> bytes(rest);
        if (rest > 0)
            stream_read(s, rest, bytes.data());
        if (stream_eof(s))
            return false;
        uint32_t from = alac_in_quicktime_movie ? find_wave_cookie(bytes.data(), rest) : 0;
        uint32_t len = rest - from;
        std::free(res->codecdata);
        // One extra zero byte keeps the request above zero, so a null result always means that
        // memory ran out, even for an empty cookie.
        res->codecdata = static_cast<uint8_t*>(std::calloc(len + 1, 1));
        if (res->codecdata == nullptr)
            return false;
        if (len > 0)
            std::memcpy(res->codecdata, bytes.data() + from, len);
        res->codecdata_len = len;
        res->entry_read = 1;
        // Tested only after the entry is stored, so `format` names the refused codec until
        // qtmovie_destroy clears the info.
        if (res->format != mp4_fourcc("alac"))
            return false;
    }
    if (left > 0)
        stream_skip(s, left);
    return !stream_eof(s);
}

MovieContext* movie_of(void* context) { return static_cast<MovieContext*>(context); }

// What a visitor read must not have run into the end of the file.
bool finished(MovieContext* ctx, bool ok) { return ok && !stream_eof(ctx->stream); }

// The children of `box`: each must fit what is left of it, and together they
// must fill it.
bool read_children(MovieContext* ctx, const mp4_box& box, mp4_box_visit visit)
{
    // The visitors' boxes carry an 8-byte header, which `size` includes and the children do not.
    return mp4_box_walk_children(&ctx->walk, box.size - 8, visit, ctx) == MP4_BOX_DONE;
}

// Keeps the tables the reader uses. The four types named in the last condition are accepted
// unread, and any other type refuses the file.
bool visit_stbl_child(void* context, const mp4_box& box)
{
    MovieContext* ctx = movie_of(context);
    qt_stream* s = ctx->stream;
    alac_movie_info* res = ctx->res;
    // A child fits its 32-bit parent.
    const uint32_t size = static_cast<uint32_t>(box.size);
    bool ok = true;
    if (box.type == mp4_fourcc("stsd")) {
        ok = read_stsd(s, res, size);
    } else if (box.type == mp4_fourcc("stts")) {
        if (size < 16)
            return false;
        stream_read_uint32(s);
        uint32_t count = stream_read_uint32(s);
        // Also keeps count * 2 within 32 bits. An atom of 24 bytes leaves 8, which is room for one
        // pair.
        if (static_cast<uint64_t>(count) * 8 > size - 16)
            return false;
        // read_table counts single values, while num_time_to_samples counts pairs, hence the
        // correction after it.
        ok = read_table(s, count * 2, size - 16, &res->time_to_sample, &res->num_time_to_samples);
        if (ok)
            res->num_time_to_samples = count;
    } else if (box.type == mp4_fourcc("stsz")) {
        if (size < 20)
            return false;
        stream_read_uint32(s);
        uint32_t uniform = stream_read_uint32(s);
        uint32_t count = stream_read_uint32(s);
        // With a uniform size there is no packet-size table: such a file fails at open, not here.
        if (uniform == 0)
            ok = read_table(s, count, size - 20, &res->sample_byte_size, &res->num_sample_byte_sizes);
    } else if (box.type == mp4_fourcc("stco")) {
        if (size < 16)
            return false;
        stream_read_uint32(s);
        uint32_t count = stream_read_uint32(s);
        ok = read_table(s, count, size - 16, &res->chunk_offset, &res->num_chunk_offsets);
    } else if (box.type != mp4_fourcc("stsc") && box.type != mp4_fourcc("stss") && box.type != mp4_fourcc("ctts") &&
               box.type != mp4_fourcc("sdtp")) {
        return false;  // 'co64' and the rest
    }
    return finished(ctx, ok);
}

// Descends into 'stbl' only; other children are accepted without a look inside.
bool visit_minf_child(void* context, const mp4_box& box)
{
    MovieContext* ctx = movie_of(context);
    return finished(ctx, box.type != mp4_fourcc("stbl") || read_children(ctx, box, visit_stbl_child));
}

bool visit_mdia_child(void* context, const mp4_box& box)
{
    MovieContext* ctx = movie_of(context);
    qt_stream* s = ctx->stream;
    bool ok = true;
    if (box.type == mp4_fourcc("mdhd")) {
        // 24 is the header plus the four 32-bit fields read here.
        if (box.size < 24)
            return false;
        stream_read_uint32(s);  // version and flags
        stream_read_uint32(s);  // creation
        stream_read_uint32(s);  // modification
        alac_timescale = stream_read_uint32(s);
    } else if (box.type == mp4_fourcc("hdlr")) {
        ok = read_chunk_hdlr(ctx, static_cast<uint32_t>(box.size)) == 1;
    } else if (box.type == mp4_fourcc("minf")) {
        ok = read_children(ctx, box, visit_minf_child);
    }
    return finished(ctx, ok);
}

// Stricter than its neighbours: only 'tkhd', 'edts' and 'mdia' may appear in a track, and anything
// else refuses the file.
bool visit_trak_child(void* context, const mp4_box& box)
{
    MovieContext* ctx = movie_of(context);
    if (box.type == mp4_fourcc("tkhd") || box.type == mp4_fourcc("edts"))
        return finished(ctx, true);
    return box.type == mp4_fourcc("mdia") && finished(ctx, read_children(ctx, box, visit_mdia_child));
}

bool visit_moov_child(void* context, const mp4_box& box)
{
    MovieContext* ctx = movie_of(context);
    return finished(ctx, box.type != mp4_fourcc("trak") || read_children(ctx, box, visit_trak_child));
}

// The walk's byte source over the movie's stream.
bool source_read(void* stream, unsigned char* buffer, size_t count)
{
    auto* s = static_cast<qt_stream*>(stream);
    stream_read(s, count, buffer);
    return !stream_eof(s);
}

int64_t source_tell(void* stream) { return stream_tell(static_cast<qt_stream*>(stream)); }

// Forward moves go through stream_skip; a backward move, or an unknown position, needs an absolute
// seek. A failure is recorded as eof so that later checks see it too.
bool source_seek(void* stream, int64_t position)
{
    auto* s = static_cast<qt_stream*>(stream);
    const long here = stream_tell(s);
    if (here >= 0 && position >= here)
        stream_skip(s, static_cast<size_t>(position - here));
    else if (stream_setpos(s, static_cast<long>(position)) != 0)
        s->eof = 1;
    return !stream_eof(s);
}

}  // namespace

// The wrapper borrows `file`: stream_destroy frees the wrapper and leaves the file open. Returns
// null when memory runs out.
qt_stream* stream_create_file(FILE* file, int bigendian)
{
    auto* s = static_cast<qt_stream*>(std::calloc(1, sizeof(qt_stream)));
    if (s != nullptr) {
        s->f = file;
        s->bigendian = bigendian;
    }
    return s;
}

void stream_destroy(qt_stream* stream) { std::free(stream); }

void stream_set_endian() { host_bigendian = 0; }

// Fills `buffer` completely, with zeros where the file ends early. It reads in units of four bytes
// and then the odd rest: for 10 bytes with only 7 in the file, one unit counts, the other 6 bytes
// are zeroed and eof is set.
void stream_read(qt_stream* stream, size_t size, void* buffer)
{
    if (size == 0)
        return;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t got = std::fread(out, 4, size / 4, stream->f) * 4;
    if (got == size / 4 * 4 && size % 4 != 0)
        got += std::fread(out + got, 1, size % 4, stream->f);
    if (got == 0)
        stream->eof = 1;
    if (got < size) {
        std::memset(out + got, 0, size - got);
        stream->eof = 1;  // a partial value is as useless as none
    }
}

namespace {

// A value of T read in the stream's byte order.
template <typename T>
T read_ordered(qt_stream* stream)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    uint8_t b[sizeof(T)];
    stream_read(stream, sizeof b, b);
    T v;
    // The bytes are copied rather than cast, which avoids alignment trouble. On a little-endian
    // host 00 00 00 10 loads as 0x10000000 and the swap makes it 16.
    std::memcpy(&v, b, sizeof v);
    if (stream->bigendian != host_bigendian) {
        if constexpr (sizeof(T) == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap16(v);
    }
    return v;
}

}  // namespace

uint32_t stream_read_uint32(qt_stream* stream) { return read_ordered<uint32_t>(stream); }

uint16_t stream_read_uint16(qt_stream* stream) { return read_ordered<uint16_t>(stream); }

uint8_t stream_read_uint8(qt_stream* stream)
{
    uint8_t b = 0;
    stream_read(stream, 1, &b);
    return b;
}

void stream_skip(qt_stream* stream, size_t count)
{
    if (count == 0)
        return;
    // Seeking beyond the end of a regular file succeeds, so a truncated atom shows up only at the
    // next read.
    if (::fseeko(stream->f, static_cast<off_t>(count), SEEK_CUR) == 0)
        return;
    if (errno != ESPIPE) {
        stream->eof = 1;
        return;
    }
    // A pipe cannot seek, so the bytes are read and dropped; an early end then sets eof through
    // stream_read.
    std::vector<uint8_t> scratch(count);
    stream_read(stream, count, scratch.data());
}

// Returns 0 on success and leaves the eof flag alone, so callers must look at the result.
int stream_setpos(qt_stream* stream, long pos) { return ::fseeko(stream->f, pos, SEEK_SET); }

long stream_tell(qt_stream* stream) { return static_cast<long>(::ftello(stream->f)); }

int stream_eof(qt_stream* stream) { return stream->eof; }

int read_chunk_hdlr(void* context, uint32_t atom_size)
{
    auto* ctx = static_cast<MovieContext*>(context);
    if (ctx == nullptr || atom_size > kHdlrMax || atom_size < kHdlrMin)
        return 0;
    qt_stream* s = ctx->stream;
    stream_read_uint32(s);  // version and flags
    for (int i = 0; i < 5; ++i)
        stream_read_uint32(s);
    char name[1024];
    // The size limits above keep this between 0 and 1024 bytes, the size of `name`.
    stream_read(s, atom_size - kHdlrMin, name);
    return stream_eof(s) ? 0 : 1;
}

// Expects the stream at the first top-level atom. Both `stream` and `info` are kept in the
// context, so they must outlive it, whether the result is 1 or 0.
int qtmovie_read(qt_stream* stream, alac_movie_info* info)
{
    auto* ctx = static_cast<MovieContext*>(std::calloc(1, sizeof(MovieContext)));
    if (ctx == nullptr)
        return 0;
    ctx->stream = stream;
    ctx->res = info;
    ctx->walk.source = mp4_box_source{stream, source_read, source_tell, source_seek};
    ctx->previous = g_qtmovie;
    g_qtmovie = ctx;
    std::memset(info, 0, sizeof *info);

    bool moov_done = false;
    bool mdat_seen = false;
    for (;;) {
        mp4_box box;
        if (!mp4_box_read_header(ctx->walk.source, &box))
            return 0;
        const uint32_t size = static_cast<uint32_t>(box.size);
        const uint32_t type = box.type;
        // In MP4 a size of 1 announces a 64-bit size, which this reader does not take.
        if (size == 1)
            return 0;
        // A size of 0 means that the atom runs to the end of the file. That is accepted only for
        // media data behind a parsed 'moov', and mdat_len stays 0.
        if (size == 0) {
            if (type == mp4_fourcc("mdat") && moov_done) {
                info->mdat_start = static_cast<uint32_t>(stream_tell(stream));
                return 1;
            }
            return 0;
        }
        if (size < 8)
            return 0;
        // The brand decides how read_stsd finds the cookie, so it takes effect only when 'ftyp'
        // stands before 'moov'.
        if (type == mp4_fourcc("ftyp")) {
            if (size < 16)
                return 0;
            uint32_t brand = stream_read_uint32(stream);
            stream_read_uint32(stream);  // minor version
            // An unknown brand still has its atom size: skip the atom as a whole.
            if (known_brand(brand))
                alac_in_quicktime_movie = brand == mp4_fourcc("qt  ") ? 1 : 0;
            stream_skip(stream, size - 16);
        } else if (type == mp4_fourcc("moov")) {
            if (mp4_box_walk_children(&ctx->walk, size - 8, visit_moov_child, ctx) != MP4_BOX_DONE)
                return 0;
            // With the media data first, parsing has run past it, so the stream goes back to its
            // first byte.
            if (mdat_seen)
                return stream_setpos(stream, info->mdat_start) == 0 ? 1 : 0;
            moov_done = true;
        } else if (type == mp4_fourcc("mdat")) {
            // For 'mdat' at 40 with a size of 1008, the start is 48 and the length 1000. An empty
            // atom does not replace values noted from an earlier one.
            if (size != 8) {
                info->mdat_len = size - 8;
                info->mdat_start = static_cast<uint32_t>(stream_tell(stream));
            }
            if (moov_done)
                return 1;
            mdat_seen = true;
            stream_skip(stream, size - 8);
        } else {
            stream_skip(stream, size - 8);
        }
    }
}

// `value` comes back unchanged and is not the new position. Without a context or chunk table,
// nothing moves.
long qtmovie_adjust_start_pos(long value)
{
    if (g_qtmovie == nullptr)
        return value;
    alac_movie_info* res = g_qtmovie->res;
    if (res->num_chunk_offsets > 0) {
        uint32_t first = res->chunk_offset[0];
        // An offset equal to mdat_start needs no seek, since qtmovie_read already left the stream
        // there. The sum is made in 64 bits so that it cannot wrap.
        if (first > res->mdat_start && first < static_cast<uint64_t>(res->mdat_start) + res->mdat_len)
            stream_setpos(g_qtmovie->stream, first);
    }
    return value;
}

// Undoes the latest qtmovie_read: frees through the info pointer, clears the info against a second
// free, and makes the previous context current again.
void qtmovie_destroy()
{
    if (g_qtmovie == nullptr)
        return;
    alac_movie_info* res = g_qtmovie->res;
    if (res != nullptr) {
        std::free(res->time_to_sample);
        std::free(res->sample_byte_size);
        std::free(res->chunk_offset);
        std::free(res->codecdata);
        std::memset(res, 0, sizeof *res);
    }
    MovieContext* previous = g_qtmovie->previous;
    std::free(g_qtmovie);
    g_qtmovie = previous;
}

int isMP4_ALAC(FILE* file)
{
    if (file == nullptr)
        return 0;
    stream_set_endian();
    qt_stream* stream = stream_create_file(file, 1);
    if (stream == nullptr)
        return 0;
    alac_movie_info probe_info;
    int result = qtmovie_read(stream, &probe_info);
    // Runs for a refused file too, because the context and any tables read so far are still held;
    // probe_info must be alive here.
    qtmovie_destroy();
    stream_destroy(stream);
    return result;
}
