/*
 * Loads and unloads an instance of the conversion engine and supplies the callbacks its caches and
 * candidate lists run on. ftj_load checks the container header, then each used dictionary slot and
 * the first rule image, before building the work area, the pool and the three caches. Any failure
 * goes through release, which accepts a half-built task because the record is zeroed first. Caches
 * and lists draw on the one pool, so it is created before them and destroyed after them.
 */
#include "ft/ftj/ftj_task.h"

#include "ft/ft_mem.h"
#include "ft/ft_wcs.h"
#include "ft/ftj/kjd.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kKjHeaderBytes = 28;
// The rule's own fields start right after the common 28-byte header: two 16-bit counts, then two
// 32-bit matrix offsets.
constexpr uint32_t kRuleForeCountAt = 28;
constexpr uint32_t kRuleRearCountAt = 30;
constexpr uint32_t kRuleForeMatrixAt = 32;
constexpr uint32_t kRuleRearMatrixAt = 36;
constexpr uint32_t kRulePosMax = 511;

// CRC-8/MAXIM: the reflected polynomial 0x31 (0x8C), one entry per byte value.
struct crc8_table {
    uint8_t entries[256] = {};
};

// Runs each byte value through eight shift steps, low bit first. For 1 the steps give 8C, 46, 23,
// 9D, C2, 61, BC and 5E, so entry 1 is 0x5E.
constexpr crc8_table make_crc8_table()
{
    crc8_table t;
    for (int i = 0; i < 256; ++i) {
        uint8_t v = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            v = static_cast<uint8_t>(v & 1 ? v >> 1 ^ 0x8C : v >> 1);
        t.entries[i] = v;
    }
    return t;
}

constexpr crc8_table crc8Table = make_crc8_table();

// Assembles the value byte by byte, so neither the address's alignment nor the host's byte order
// matters.
uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The image's header read field by field (the image may lie at any address).
void read_header(const uint8_t* image, ftj_ldb_header* h)
{
    // The arrays follow each other without gaps: 20 type bytes from 8, then three tables of 80
    // bytes from 28, 108 and 188, ending at 268. Slot 2 thus has its offset at 36 and its size at
    // 116. The caller must have checked that 268 bytes are there.
    std::memcpy(h->magic, image, 4);
    h->language = le32(image + 4);
    std::memcpy(h->dic_type, image + 8, FTJ_SLOTS);
    for (int i = 0; i < FTJ_SLOTS; ++i) {
        h->dic_offset[i] = le32(image + 28 + 4 * i);
        h->dic_size[i] = le32(image + 108 + 4 * i);
        h->rule_offset[i] = le32(image + 188 + 4 * i);
    }
}

bool known_dictionary_type(uint32_t type)
{
    return type <= KJ_TYPE_BASIC_LAST || type == KJ_TYPE_NEXT_WORD || type == KJ_TYPE_QUEUE ||
           type == KJ_TYPE_FLAT_QUEUE;
}

// The size a KJ image's own header gives it (28 + data + tail), 0 when
// the header does not fit the bytes that are there.
uint64_t kj_image_size(const uint8_t* image, uint64_t available)
{
    if (available < kKjHeaderBytes)
        return 0;
    kj_image im(image, static_cast<uint32_t>(available > UINT32_MAX ? UINT32_MAX : available));
    // Summed in 64 bits, so two huge sizes in a damaged header cannot wrap round to a plausible
    // small total.
    return uint64_t{kKjHeaderBytes} + im.u32(KJ_DATA_SIZE_AT) + im.u32(KJ_TAIL_SIZE_AT);
}

// A slot's image lies within the block and its header accounts for every byte of it.
bool slot_fits(const uint8_t* image, uint32_t block, uint32_t offset, uint32_t size)
{
    // The 64-bit sum keeps an offset near the 32-bit limit from wrapping back into the block. The
    // minimum size guarantees that the type and size fields read below exist.
    if (uint64_t{offset} + size > block || size < kKjHeaderBytes)
        return false;
    const uint8_t* dic = image + offset;
    kj_image im(dic, size);
    return known_dictionary_type(im.u32(KJ_TYPE_AT)) && kj_image_size(dic, size) == size;
}

// The rule image's size from its own header, 0 when it is damaged.
uint32_t rule_fits(const uint8_t* image, uint32_t block, uint32_t offset)
{
    // Must come first: block - offset below would wrap for an offset past the end.
    if (offset >= block)
        return 0;
    const uint8_t* rule = image + offset;
    uint64_t size = kj_image_size(rule, block - offset);
    if (size == 0 || uint64_t{offset} + size > block)
        return 0;
    kj_image im(rule, static_cast<uint32_t>(size));
    if (im.u32(KJ_TYPE_AT) != KJ_TYPE_RULE)
        return 0;
    uint32_t fore = im.u16(kRuleForeCountAt), rear = im.u16(kRuleRearCountAt);
    uint32_t fore_matrix = im.u32(kRuleForeMatrixAt), rear_matrix = im.u32(kRuleRearMatrixAt);
    if (im.broken || fore < 1 || fore > kRulePosMax || rear < 1 || rear > kRulePosMax)
        return 0;
    // Each matrix holds one bit per pair, its rows padded to whole bytes. With fore 10 and rear 5,
    // the first needs 5 rows of 2 bytes and the second 10 rows of 1 byte, 10 bytes each.
    if (!im.has(fore_matrix, uint64_t{rear} * ((fore + 7) / 8)) ||
        !im.has(rear_matrix, uint64_t{fore} * ((rear + 7) / 8)))
        return 0;
    return static_cast<uint32_t>(size);
}

// The caches and the pool go first, since clearing the record would lose the pointers to them.
void release(ftj_task* task)
{
    ftj_dynamic_deinit(task);
    std::memset(task, 0, sizeof(*task));
    FT_FREE(task);
}

void destroy_list(void* list)
{
    ft_link_destroy(static_cast<ft_link*>(list));
}

ft_hash* create_cache(ftj_task* task)
{
    // Keys are zero-terminated UTF-16 texts and values are candidate lists, which destroy_list
    // frees. The 256 buckets match the range of the 8-bit hash.
    return ft_hash_create(FTJ_CACHE_BUCKETS, ftj_hash, ftj_hash_key_cmp, nullptr, nullptr, destroy_list,
                          ftj_hash_key_size, ftj_hash_key_copy, nullptr, task->pool);
}

uint32_t text_bytes(uint32_t units)
{
    // Bytes for the text and its terminator, rounded up to a multiple of 4: 3 units take 8 bytes,
    // 4 units take 12.
    return 4 * ((units + 2) / 2);
}

}  // namespace

uint8_t ftj_crc8(const uint8_t* bytes, uint32_t length)
{
    uint8_t value = 0;
    for (uint32_t i = 0; i < length; ++i)
        value = crc8Table.entries[bytes[i] ^ value];
    return value;
}

uint32_t ftj_hash(const void* key)
{
    const uint16_t* s = static_cast<const uint16_t*>(key);
    uint8_t value = 0;
    for (; *s != 0; ++s) {
        // Low byte first on any host, so the result equals ftj_crc8 over the key's little-endian
        // bytes. An empty key hashes to 0.
        uint8_t unit[2] = {static_cast<uint8_t>(*s), static_cast<uint8_t>(*s >> 8)};
        value = crc8Table.entries[unit[0] ^ value];
        value = crc8Table.entries[unit[1] ^ value];
    }
    return value;
}

int ftj_hash_key_cmp(const void* stored, const void* probe)
{
    // Needed because many texts share each 8-bit hash value.
    return ft_wcscmp(static_cast<const uint16_t*>(stored), static_cast<const uint16_t*>(probe));
}

uint32_t ftj_hash_key_size(const void* key)
{
    return (ft_wcslen(static_cast<const uint16_t*>(key)) + 1) * 2;
}

void ftj_hash_key_copy(const void* key, void** field)
{
    ft_wcscpy(static_cast<uint16_t*>(*field), static_cast<const uint16_t*>(key));
}

uint32_t ftj_link_cand_size(const void* cand)
{
    const kbj_cand_info* c = static_cast<const kbj_cand_info*>(cand);
    // Must agree with the layout ftj_link_cand_copy writes. A word of 2 units and a reading of 3
    // add 8 bytes each to the element header.
    return sizeof(ftj_link_cand) + text_bytes(ft_wcslen(c->word)) + text_bytes(ft_wcslen(c->reading));
}

void ftj_link_cand_copy(const void* cand, void** field)
{
    const kbj_cand_info* c = static_cast<const kbj_cand_info*>(cand);
    ftj_link_cand* e = static_cast<ftj_link_cand*>(*field);
    uint8_t* texts = reinterpret_cast<uint8_t*>(e + 1);
    // Both pointers lead into the element's own memory, so an element moved bytewise would still
    // point at its old place.
    e->word = reinterpret_cast<uint16_t*>(texts);
    e->reading = reinterpret_cast<uint16_t*>(texts + text_bytes(ft_wcslen(c->word)));
    e->lpos = c->lpos;
    e->rpos = c->rpos;
    e->freq = c->freq;
    ft_wcscpy(e->word, c->word);
    ft_wcscpy(e->reading, c->reading);
}

ft_link* ftj_cand_list_create(ftj_task* task)
{
    return ft_link_create(nullptr, ftj_link_cand_size, ftj_link_cand_copy, nullptr, task->pool);
}

int ftj_cand_list_append(ft_link* list, const kbj_cand_info* cand)
{
    return ft_link_append_node(list, nullptr, cand);
}

void ftj_cand_from_link(const ftj_link_cand* element, kbj_cand_info* cand)
{
    // Zeroes reserved and the units behind the texts, which are cut at 31 units to leave room for
    // the terminator.
    std::memset(cand, 0, sizeof(*cand));
    ft_wcsncpy(cand->word, element->word, FTJ_TEXT_MAX);
    ft_wcsncpy(cand->reading, element->reading, FTJ_TEXT_MAX);
    cand->lpos = element->lpos;
    cand->rpos = element->rpos;
    cand->freq = element->freq;
}

// On failure, what was already created stays in the task; the caller has to run
// ftj_dynamic_deinit, as ftj_load does through release.
int ftj_dynamic_init(ftj_task* task)
{
    task->pool = ft_mem_pool_create(FTJ_POOL_BLOCK_SIZE, FTJ_POOL_BLOCKS);
    if (task->pool == nullptr)
        return KB_ERR_NO_MEMORY;
    task->pattern_cache = create_cache(task);
    if (task->pattern_cache == nullptr)
        return KB_ERR_NO_MEMORY;
    task->word_cache_all = create_cache(task);
    if (task->word_cache_all == nullptr)
        return KB_ERR_NO_MEMORY;
    task->word_cache_best = create_cache(task);
    if (task->word_cache_best == nullptr)
        return KB_ERR_NO_MEMORY;
    return KB_OK;
}

void ftj_dynamic_deinit(ftj_task* task)
{
    // Caches are destroyed while their pool still exists. Pointers are nulled as they go, so null
    // members are skipped and a repeated call does nothing.
    for (ft_hash** cache : {&task->pattern_cache, &task->word_cache_all, &task->word_cache_best}) {
        if (*cache != nullptr) {
            ft_hash_destroy(*cache);
            *cache = nullptr;
        }
    }
    if (task->pool != nullptr) {
        ft_mem_pool_destroy(task->pool);
        task->pool = nullptr;
    }
}

int ftj_load(kb_handle* handle, const kb_load_info* info)
{
    ftj_task* task = static_cast<ftj_task*>(FT_MALLOC(sizeof(ftj_task)));
    if (task == nullptr)
        return KB_ERR_NO_MEMORY;
    // Gives release null pointers to skip on the early failure paths.
    std::memset(task, 0, sizeof(*task));
    // The image is checked before anything points into it: a damaged one would
    // send every search outside it.
    const uint8_t* image = static_cast<const uint8_t*>(info->ldb.data);
    uint32_t block = info->ldb.size;
    ftj_ldb_header h{};
    if (image == nullptr || block < sizeof(ftj_ldb_header)) {
        release(task);
        return KB_ERR_BAD_LDB;
    }
    read_header(image, &h);
    if (std::memcmp(h.magic, "FTD\0", 4) != 0 || h.language != FTJ_LANGUAGE) {
        release(task);
        return KB_ERR_BAD_LDB;
    }
    uint32_t sizes[FTJ_SLOTS] = {};
    uint32_t rule_sizes[FTJ_SLOTS] = {};
    for (int i = 0; i < FTJ_SLOTS; ++i) {
        if (h.dic_offset[i] == 0)
            continue;  // an empty slot, whatever its size says
        if (!slot_fits(image, block, h.dic_offset[i], h.dic_size[i])) {
            release(task);
            return KB_ERR_BAD_LDB;
        }
        // An address inside the caller's block, not a copy: the block must stay in place until the
        // instance is unloaded.
        task->dic_images[i] = image + h.dic_offset[i];
        sizes[i] = h.dic_size[i];
    }
    // Only the first rule dictionary is ever searched; the others are ignored.
    if (h.rule_offset[0] != 0) {
        // The container stores no size for a rule image, so it comes from the rule's own header,
        // with 0 meaning damaged.
        rule_sizes[0] = rule_fits(image, block, h.rule_offset[0]);
        if (rule_sizes[0] == 0) {
            release(task);
            return KB_ERR_BAD_LDB;
        }
        task->rule_images[0] = image + h.rule_offset[0];
    }
    task->work = createConvWork(&task->work_area, task->dic_images, task->rule_images, sizes, h.dic_type,
                                rule_sizes);
    if (task->work == nullptr) {
        release(task);
        return KB_ERR_BAD_LDB;
    }
    if (ftj_dynamic_init(task) != KB_OK) {
        release(task);
        return KB_ERR_NO_MEMORY;
    }
    task->header.load_info = *info;
    task->header.op_unload = ftj_unload;
    task->header.op_set_config = ftj_set_config;
    // Has to precede the ftj_getpos calls, which refuse a task that is not marked loaded and would
    // leave the pairs zero.
    task->header.loaded = 1;
    ftj_getpos(task, 6, task->pos_default);
    // In sentence conversion the inner pair applies to a clause with input after it and the last
    // pair to one that reaches the end; the single pair serves the final query for the first
    // clause.
    ftj_getpos(task, 0, task->pos_follow_inner);
    ftj_getpos(task, 1, task->pos_follow_single);
    ftj_getpos(task, 2, task->pos_follow_last);
    *handle = task;
    return KB_OK;
}

int ftj_unload(kb_handle handle)
{
    // The handle must come from ftj_load and is invalid afterwards.
    release(static_cast<ftj_task*>(handle));
    return KB_OK;
}

int ftj_set_config(kb_handle handle, uint32_t flags)
{
    static_cast<ftj_task*>(handle)->header.config = flags;
    return KB_OK;
}

int ftj_loaded_task(kb_handle handle, ftj_task** task)
{
    if (handle == nullptr)
        return KB_ERR_BAD_HANDLE;
    *task = static_cast<ftj_task*>(handle);
    // The task pointer is written even when KB_ERR_NOT_LOADED is returned; only a null handle
    // leaves it untouched.
    return (*task)->header.loaded != 0 ? KB_OK : KB_ERR_NOT_LOADED;
}

int ftj_getpos(kb_handle handle, int type, int32_t* pair)
{
    if (pair == nullptr || type < 0 || type > 9)
        return KB_ERR_BAD_ARG;
    ftj_task* task = nullptr;
    if (const int r = ftj_loaded_task(handle, &task); r != KB_OK)
        return r;
    pair[0] = getLeftPartOfSpeechSpecifiedType(task->work, type);
    pair[1] = getRightPartOfSpeechSpecifiedType(task->work, type);
    // A negative part of speech means failure, yet both values have already been stored in pair.
    return pair[0] < 0 || pair[1] < 0 ? KB_ERR_FAIL : KB_OK;
}
