/*
 * Recognises an SACD image by its Master TOC signature and loads that TOC and up to two area TOCs
 * into the shared record sacd_m_sb. A load converts the Master TOC to host order, seeks to an area
 * it points at, checks that area's first sector, then reads the rest and records its track lists.
 * The getters answer from the stereo area of that record, so they mean something only after a
 * load. File and heap access goes through callbacks the caller supplies. A new load resets the
 * record without releasing its buffers, so sacd_scarletbook_free belongs between two loads.
 */
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"

#include "system/base/byte_order.h"

#include <cstring>

sacd_scarletbook sacd_m_sb;

namespace {

bool master_toc_at(const AudioDmxInit* init, FILE* file, long offset)
{
    // Both offsets passed in, 1044480 and 1052652, fit the 32-bit seek.
    char sig[8];
    // The seek result does not matter: a failed seek makes the read fail too.
    init->cb.fseek_fn(file, static_cast<int32_t>(offset), SEEK_SET);
    return init->cb.fread_fn(sig, 1, sizeof sig, file) == sizeof sig && std::memcmp(sig, "SACDMTOC", 8) == 0;
}

// The disc stores its fields big-endian; these take a field as loaded.
uint16_t swap16(uint16_t v) { return be16(reinterpret_cast<const uint8_t*>(&v)); }
uint32_t swap32(uint32_t v) { return be32(reinterpret_cast<const uint8_t*>(&v)); }

struct SubTable {
    const char* id;
    // Whole sectors, so the walk stays sector-aligned: 4096 is two sectors and 65536 is 32.
    uint32_t length;  // bytes the walk advances
};
constexpr SubTable sub_tables[] = {
    {.id = "SACDTTxt", .length = 2048},
    {.id = "SACD_IGL", .length = 4096},
    {.id = "SACD_ACC", .length = 65536},
    {.id = "SACDTRL1", .length = 2048},
    {.id = "SACDTRL2", .length = 2048},
};

const sacd_area_toc* stereo_area()
{
    // The index alone is not enough: it is 0 in a record never loaded and keeps its old value
    // after a free. In both cases the null area_toc is what makes the getters return 0.
    int k = sacd_m_sb.stereo_area_index;
    if (k < 0 || k > 1 || sacd_m_sb.areas[k].area_toc == nullptr)
        return nullptr;
    return sacd_m_sb.areas[k].area_toc;
}

// The current position and the bytes from there to the end of the file (the
// position is kept); false when either cannot be told.
bool position_and_rest(sacd_dmx_ctx* ctx, int64_t* at, uint64_t* rest)
{
    const AudioDmxCallbacks* cb = ctx->callbacks;
    if (cb->ftell64_fn == nullptr)
        return false;
    *at = cb->ftell64_fn(ctx->file);
    if (*at < 0 || cb->fseek64_fn(ctx->file, 0, SEEK_END) != 0)
        return false;
    int64_t end = cb->ftell64_fn(ctx->file);
    if (cb->fseek64_fn(ctx->file, *at, SEEK_SET) != 0 || end < *at)
        return false;
    *rest = static_cast<uint64_t>(end - *at);
    return true;
}

// area_count doubles as the index of the next free entry and moves on only after success, so a
// failed first area leaves entry 0 to the second. The byte offset is formed in 64 bits because a
// sector number times 2048 can exceed 32; the size cannot, as 65535 sectors are 134215680 bytes.
int load_area(sacd_dmx_ctx* ctx, uint32_t start, uint16_t sectors)
{
    if (ctx->callbacks->fseek64_fn(ctx->file, int64_t{start} * SACD_LSN_SIZE, SEEK_SET) != 0)
        return -2;
    int r = sacd_scarletbook_read_area_toc(ctx, static_cast<int>(sacd_m_sb.area_count), uint32_t{sectors} * SACD_LSN_SIZE);
    if (r == 0)
        ++sacd_m_sb.area_count;
    return r;
}

}  // namespace

bool sacd_scarletbook_version_ok(uint8_t major, uint8_t minor) { return major <= 1 && minor <= 20; }

// Swaps in place with nothing to mark it done: on a little-endian host a second pass would undo
// the first.
void sacd_scarletbook_convert_master_toc(sacd_master_toc* m)
{
    m->album_set_size = swap16(m->album_set_size);
    m->album_sequence_number = swap16(m->album_sequence_number);
    m->area_1_toc_1_start = swap32(m->area_1_toc_1_start);
    m->area_1_toc_2_start = swap32(m->area_1_toc_2_start);
    m->area_2_toc_1_start = swap32(m->area_2_toc_1_start);
    m->area_2_toc_2_start = swap32(m->area_2_toc_2_start);
    m->area_1_toc_size = swap16(m->area_1_toc_size);
    m->area_2_toc_size = swap16(m->area_2_toc_size);
    m->disc_date_year = swap16(m->disc_date_year);
}

void sacd_scarletbook_convert_area_toc(sacd_area_toc* a)
{
    a->size = swap16(a->size);
    a->max_byte_rate = swap32(a->max_byte_rate);
    a->track_start = swap32(a->track_start);
    a->track_end = swap32(a->track_end);
    a->track_text_offset = swap16(a->track_text_offset);
    a->index_list_offset = swap16(a->index_list_offset);
    a->access_list_offset = swap16(a->access_list_offset);
    a->area_description_offset = swap16(a->area_description_offset);
    a->copyright_offset = swap16(a->copyright_offset);
    a->area_description_phonetic_offset = swap16(a->area_description_phonetic_offset);
    a->copyright_phonetic_offset = swap16(a->copyright_phonetic_offset);
}

void sacd_scarletbook_classify_area(sacd_scarletbook* sb, int area)
{
    // Shifting by 3 keeps the upper five bits: a config of 3 gives 0 and passes as stereo with two
    // channels, while 8 gives 1 and counts as multichannel. A later area of the same kind replaces
    // the index.
    const sacd_area_toc* toc = sb->areas[area].area_toc;
    if (toc->channel_count == 2 && (toc->loudspeaker_config >> 3) == 0)
        sb->stereo_area_index = area;
    else
        sb->multichannel_area_index = area;
}

void sacd_scarletbook_walk_sub_tables(sacd_scarletbook_area* area, uint32_t bytes, SacdSubTableVisit visit,
                                      void* context)
{
    uint8_t* data = area->area_data;
    // The walk ends at the smaller of the TOC's own size and the bytes loaded, so a size field
    // larger than the buffer cannot lead it outside. The size must already be in host order.
    uint64_t end = uint64_t{area->area_toc->size} * SACD_LSN_SIZE;
    if (end > bytes)
        end = bytes;
    uint64_t pos = SACD_LSN_SIZE;
    // Each table found is a whole sector inside the buffer.
    while (pos + SACD_LSN_SIZE <= end) {
        const SubTable* found = nullptr;
        // Exactly 8 bytes are compared because the signatures in the image have no terminator.
        for (const SubTable& t : sub_tables)
            if (std::memcmp(data + pos, t.id, 8) == 0)
                found = &t;
        if (found == nullptr)
            break;
        uint8_t* sector = data + pos;
        if (std::strcmp(found->id, "SACDTRL1") == 0) {
            auto* list = reinterpret_cast<sacd_area_tracklist_offset*>(sector);
            // track_count is a single byte, so it cannot exceed the 255 entries of each array. The
            // swap is in place, which allows one walk per loaded buffer.
            for (int i = 0; i < area->area_toc->track_count; ++i) {
                list->track_start_lsn[i] = swap32(list->track_start_lsn[i]);
                list->track_length_lsn[i] = swap32(list->track_length_lsn[i]);
            }
            area->track_list_1 = list;
        } else if (std::strcmp(found->id, "SACDTRL2") == 0) {
            // Start times are single bytes and need no swap.
            area->track_list_2 = reinterpret_cast<sacd_area_tracklist_time*>(sector);
        }
        // Called after the lists are recorded, so the visitor already finds this sector's track
        // list in the area entry.
        if (visit != nullptr)
            visit(context, area, found->id, sector);
        // A long table can carry pos beyond the end; the loop condition then stops the walk.
        pos += found->length;
    }
}

bool sacd_area_toc_fits(uint64_t at, uint32_t bytes, uint32_t track_start)
{
    // Ending exactly at the track area is allowed: 32 sectors from sector 544 end at 576, which
    // fits a track_start of 576 but not 575.
    return at + bytes <= uint64_t{track_start} * SACD_LSN_SIZE;
}

int is_sacd_iso(const AudioDmxInit* init, FILE* file)
{
    if (init == nullptr || file == nullptr || init->cb.fseek_fn == nullptr || init->cb.fread_fn == nullptr)
        return 0;
    if (master_toc_at(init, file, SACD_MTOC_OFFSET))
        return 1;
    return master_toc_at(init, file, SACD_MTOC_OFFSET_RAW) ? 1 : 0;
}

int sacd_scarletbook_read_area_toc(sacd_dmx_ctx* ctx, int area, uint32_t bytes)
{
    if (area < 0 || area > 1)
        return -1;
    // Under one sector there is no area TOC to read: a short read.
    if (bytes < static_cast<uint32_t>(SACD_LSN_SIZE))
        return -2;
    const AudioDmxCallbacks* cb = ctx->callbacks;
    // The size comes from the Master TOC (up to 128 MiB): it is checked
    // against the file and the area before anything is allocated.
    int64_t at = 0;
    uint64_t rest = 0;
    if (!position_and_rest(ctx, &at, &rest) || rest < bytes)
        return -2;
    // The first sector goes to the stack so that signature, version and extent can be judged
    // before the heap is used.
    sacd_area_toc first;
    if (cb->fread_fn(&first, 1, sizeof first, ctx->file) != sizeof first)
        return -2;
    if (std::memcmp(first.id, "TWOCHTOC", 8) != 0 && std::memcmp(first.id, "MULCHTOC", 8) != 0)
        return -3;
    if (!sacd_scarletbook_version_ok(first.version_major, first.version_minor))
        return -4;
    // The stack copy is still in image byte order, so this one field is swapped on its own here.
    if (!sacd_area_toc_fits(static_cast<uint64_t>(at), bytes, swap32(first.track_start)))
        return -5;
    auto* data = static_cast<uint8_t*>(cb->malloc_fn(bytes));
    if (data == nullptr)
        return -1;
    std::memcpy(data, &first, sizeof first);
    // For a one-sector TOC this is 0, and a read returning 0 then counts as complete.
    size_t after = bytes - sizeof first;
    if (cb->fread_fn(data + sizeof first, 1, after, ctx->file) != after) {
        cb->free_fn(data);
        return -2;
    }
    // Conversion comes before the walk and the classification, since the walk takes size from this
    // header. The area entry is written only from here on, so every earlier refusal leaves it
    // untouched.
    auto* toc = reinterpret_cast<sacd_area_toc*>(data);
    sacd_scarletbook_convert_area_toc(toc);
    sacd_scarletbook_area& a = sacd_m_sb.areas[area];
    a = sacd_scarletbook_area{};
    a.area_data = data;
    a.area_toc = toc;
    sacd_scarletbook_walk_sub_tables(&a, bytes, nullptr, nullptr);
    sacd_scarletbook_classify_area(&sacd_m_sb, area);
    return 0;
}

int sacd_scarletbook_read(sacd_dmx_ctx* ctx)
{
    // Reset comes before the argument checks, so after a refused call the getters return 0 instead
    // of values from an earlier image.
    sacd_m_sb = sacd_scarletbook{};
    sacd_m_sb.stereo_area_index = -1;
    sacd_m_sb.multichannel_area_index = -1;
    if (ctx == nullptr || ctx->callbacks == nullptr || ctx->file == nullptr)
        return -4;
    const AudioDmxCallbacks* cb = ctx->callbacks;
    if (cb->malloc_fn == nullptr || cb->free_fn == nullptr || cb->fread_fn == nullptr || cb->fseek_fn == nullptr ||
        cb->fseek64_fn == nullptr)
        return -4;
    cb->fseek_fn(ctx->file, static_cast<int32_t>(SACD_MTOC_OFFSET), SEEK_SET);
    auto* master = static_cast<sacd_master_toc*>(cb->malloc_fn(SACD_MASTER_TOC_BYTES));
    // A Master TOC that is missing, short, foreign or too new has no area
    // fields to trust: the load ends there.
    if (master == nullptr)
        return -4;
    // Stored before it is checked, so that sacd_scarletbook_free can release it when the load
    // fails below.
    sacd_m_sb.master_toc = master;
    if (cb->fread_fn(master, 1, SACD_MASTER_TOC_BYTES, ctx->file) != static_cast<size_t>(SACD_MASTER_TOC_BYTES) ||
        std::memcmp(master->id, "SACDMTOC", 8) != 0 ||
        !sacd_scarletbook_version_ok(master->version_major, master->version_minor))
        return -4;
    sacd_scarletbook_convert_master_toc(master);
    if (master->area_1_toc_1_start != 0)
        load_area(ctx, master->area_1_toc_1_start, master->area_1_toc_size);
    // The second area is tried only when the first gave no stereo area. The results of load_area
    // are not used: success is judged below by what ended up in the record.
    if (sacd_m_sb.stereo_area_index < 0 && master->area_2_toc_1_start != 0)
        load_area(ctx, master->area_2_toc_1_start, master->area_2_toc_size);
    const sacd_area_toc* stereo = stereo_area();
    return stereo != nullptr && stereo->sample_frequency == 4 ? 0 : -4;
}

uint32_t sacd_scarletbook_time_to_ms(uint8_t minutes, uint8_t seconds, uint8_t frames)
{
    // The frame part is rounded down: 3 min 20 s and 37 frames give 180000 + 20000 + 493 = 200493
    // ms.
    return uint32_t{minutes} * 60000 + uint32_t{seconds} * 1000 + uint32_t{frames} * 1000 / SACD_FRAMES_PER_SECOND;
}

uint32_t sacd_scarletbook_get_duration_ms()
{
    const sacd_area_toc* a = stereo_area();
    return a == nullptr ? 0 : sacd_scarletbook_time_to_ms(a->total_playtime[0], a->total_playtime[1], a->total_playtime[2]);
}

uint32_t sacd_scarletbook_get_track_start_lsn()
{
    const sacd_area_toc* a = stereo_area();
    return a == nullptr ? 0 : a->track_start;
}

uint32_t sacd_scarletbook_get_track_end_sn()
{
    const sacd_area_toc* a = stereo_area();
    return a == nullptr ? 0 : a->track_end;
}

uint32_t sacd_scarletbook_get_track_length_lsn()
{
    const sacd_area_toc* a = stereo_area();
    return a == nullptr ? 0 : a->track_end - a->track_start;
}

int sacd_scarletbook_get_channel_count()
{
    const sacd_area_toc* a = stereo_area();
    return a == nullptr ? 0 : a->channel_count;
}

int sacd_scarletbook_get_frame_format()
{
    const sacd_area_toc* a = stereo_area();
    // 0 is also the value of a DST area, so a caller has to know from the load that a stereo area
    // exists.
    return a == nullptr ? 0 : a->frame_format & 0x0F;
}

void sacd_scarletbook_free(sacd_dmx_ctx* ctx)
{
    if (ctx == nullptr || ctx->callbacks == nullptr)
        return;
    if (sacd_m_sb.master_toc != nullptr)
        ctx->callbacks->free_fn(sacd_m_sb.master_toc);
    sacd_m_sb.master_toc = nullptr;
    for (sacd_scarletbook_area& a : sacd_m_sb.areas) {
        if (a.area_data != nullptr)
            ctx->callbacks->free_fn(a.area_data);
        // Clears the track list pointers too, as they point into the buffer just released. With
        // the pointers null, a repeated call releases nothing.
        a = sacd_scarletbook_area{};
    }
}
