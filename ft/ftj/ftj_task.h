// The Japanese engine's instance (language 53): the image's container
// header, the instance record with its work area, the three lookup caches
// and their pool, and the list element the caches hold.
#pragma once

#include "ft/ft_hash.h"
#include "ft/ft_link.h"
#include "ft/ft_mem_pool.h"
#include "ft/ft_task.h"
#include "ft/ftj/conv_work.h"
#include "ft/ftj/kbj_api.h"
#include "ft/kb_api.h"

#include <cstdint>

constexpr int FTJ_SLOTS = 20;
constexpr uint32_t FTJ_LANGUAGE = 53;
constexpr uint32_t FTJ_CAND_CAPACITY = 200;
constexpr int FTJ_PATHS = 31;
constexpr uint32_t FTJ_CACHE_BUCKETS = 256;
constexpr uint16_t FTJ_POOL_BLOCKS = 512;
constexpr uint16_t FTJ_POOL_BLOCK_SIZE = 32;
// A text of kbj_cand_info: at most 31 units and the terminator.
constexpr int FTJ_TEXT_MAX = KBJ_TEXT_UNITS - 1;

// The image's header, all fields little-endian; the dictionaries follow it.
struct ftj_ldb_header {
    uint8_t magic[4];  // "FTD\0"
    uint32_t language;
    uint8_t dic_type[FTJ_SLOTS];
    uint32_t dic_offset[FTJ_SLOTS];  // 0: slot empty
    uint32_t dic_size[FTJ_SLOTS];
    uint32_t rule_offset[FTJ_SLOTS];  // 0: none
};
static_assert(sizeof(ftj_ldb_header) == 268, "the image header is 268 bytes");

struct ftj_task {
    ft_task header;
    conv_work work_area;
    conv_work* work;
    const void* dic_images[FTJ_SLOTS];
    const void* rule_images[FTJ_SLOTS];
    int32_t pos_default[2];
    int32_t pos_follow_inner[2];
    int32_t pos_follow_single[2];
    int32_t pos_follow_last[2];
    ft_hash* pattern_cache;
    ft_hash* word_cache_all;
    ft_hash* word_cache_best;
    kbj_sentence_info paths[FTJ_PATHS];
    kbj_query_info clause_query;
    kbj_cand_info default_cand;
    ft_mem_pool* pool;
    uint32_t cand_capacity;
    uint32_t cand_count;
    kbj_cand_info cand_list[FTJ_CAND_CAPACITY];
    kbj_cand_info* page_out;
};

// A list element: a packed kbj_cand_info, its two texts after the header.
struct ftj_link_cand {
    uint16_t* word;
    uint16_t* reading;
    int16_t lpos;
    int16_t rpos;
    int32_t freq;
};

// Creates an instance from the load record; the handle is written on success only.
// 0, -3 (no memory) or -5 (the image is damaged or not a Japanese image).
int ftj_load(kb_handle* handle, const kb_load_info* info);
int ftj_unload(kb_handle handle);
int ftj_set_config(kb_handle handle, uint32_t flags);
int ftj_dynamic_init(ftj_task* task);
void ftj_dynamic_deinit(ftj_task* task);

// CRC-8/MAXIM over bytes; the caches' bucket of a key.
uint8_t ftj_crc8(const uint8_t* bytes, uint32_t length);
uint32_t ftj_hash(const void* key);
int ftj_hash_key_cmp(const void* stored, const void* probe);
uint32_t ftj_hash_key_size(const void* key);
void ftj_hash_key_copy(const void* key, void** field);
uint32_t ftj_link_cand_size(const void* cand);
void ftj_link_cand_copy(const void* cand, void** field);
// A list of ftj_link_cand elements from the instance's pool.
ft_link* ftj_cand_list_create(ftj_task* task);
// Appends a copy of the candidate. 1, or 0 when memory runs out.
int ftj_cand_list_append(ft_link* list, const kbj_cand_info* cand);
// The element as a candidate record (texts copied, reserved 0).
void ftj_cand_from_link(const ftj_link_cand* element, kbj_cand_info* cand);

// The special parts of speech of a type 0..9 (left, right).
int ftj_getpos(kb_handle handle, int type, int32_t* pair);
// The loaded instance behind a handle: KB_OK, KB_ERR_BAD_HANDLE for a null
// handle, KB_ERR_NOT_LOADED.
int ftj_loaded_task(kb_handle handle, ftj_task** task);
