// The Chinese engine's interim pieces (ftc_interim.h names the issue that
// replaces each group).
#include "ft/ftc/ftc_interim.h"

#include "ft/ft_interim.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

namespace {

uint32_t units_of(const uint16_t* word)
{
    return word != nullptr ? ft_wcslen(word) : 0u;
}

int udb_commit_direct(kb_handle handle, const uint16_t* word, uint32_t flags)
{
    ft_interim_call("ftc_udb_commit_direct", "%u,%u", units_of(word), flags);
    return ft_interim_answer("ftc_udb_commit_direct", KB_OK);
}

int udb_delete_direct(kb_handle handle, const uint16_t* word)
{
    ft_interim_call("ftc_udb_delete_direct", "%u", units_of(word));
    return ft_interim_answer("ftc_udb_delete_direct", KB_OK);
}

int udb_reset(kb_handle handle)
{
    ft_interim_call("ftc_udb_reset");
    int chosen;
    if (ft_interim_take_answer("ftc_udb_reset", &chosen))
        return chosen;
    kb_db_info& udb = ft_task_from_handle(handle)->load_info.udb;
    std::memset(udb.data, 0, udb.size);
    return KB_OK;
}

int udb_sync(kb_handle handle, const kb_db_info* info)
{
    ft_interim_call("ftc_udb_sync");
    return ft_interim_answer("ftc_udb_sync", KB_OK);
}

int udb_use_rate(kb_handle handle)
{
    ft_interim_call("ftc_udb_use_rate");
    return ft_interim_answer("ftc_udb_use_rate", KB_OK);
}

int udb_expand(kb_handle handle, const kb_db_info* info)
{
    ft_interim_call("ftc_udb_expand");
    return ft_interim_answer("ftc_udb_expand", KB_OK);
}

}  // namespace

int ftc_udb_load(ftc_task* task, const kb_load_info* info)
{
    ft_interim_call("ftc_udb_load", "%u", info->udb.data != nullptr ? info->udb.size : 0u);
    int chosen;
    if (ft_interim_take_answer("ftc_udb_load", &chosen))
        return chosen;
    if (info->udb.data == nullptr || info->udb.size == 0)
        return KB_OK;
    ft_task& h = task->header;
    h.udb_ready = 1;
    h.op_udb_commit = udb_commit_direct;
    h.op_udb_delete = udb_delete_direct;
    h.op_udb_reset = udb_reset;
    h.op_udb_sync = udb_sync;
    h.op_udb_use_rate = udb_use_rate;
    h.op_udb_expand = udb_expand;
    return KB_OK;
}

int ftc_udb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return 0;
}

int ftc_udb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t offset, int full)
{
    return 0;
}

int ftc_udb_commit_cands(ftc_task* task, int mode, kbc_cands_info* chosen)
{
    ft_interim_call("ftc_udb_commit_cands", "%d,%u", mode, chosen->count);
    return ft_interim_answer("ftc_udb_commit_cands", KB_OK);
}

int ftc_udb_delete_cand(ftc_task* task, int mode, const uint16_t* word)
{
    ft_interim_call("ftc_udb_delete_cand", "%d,%u", mode, units_of(word));
    return ft_interim_answer("ftc_udb_delete_cand", KB_OK);
}

int ftc_udb_iterate_internal(ftc_task* task, kbc_udb_iterate_callback callback)
{
    ft_interim_call("ftc_udb_iterate_internal");
    return ft_interim_answer("ftc_udb_iterate_internal", 0);
}

int ftc_phrase_get_min_match_level(ftc_task* task, const void* a, const void* b, const void* c)
{
    task->min_phrase_level = 0;
    return 0;
}

int ftc_phrase_ldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return static_cast<int>(task->cand_list.count);
}

int ftc_phrase_ldb_relate(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return static_cast<int>(task->cand_list.count);
}

int ftc_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    return 0;
}

int ftc_phrase_ldb_find(ftc_task* task, const uint16_t* indexes, int n)
{
    return 0;
}

int ftc_pinyin_assists_query_init(ftc_task* task)
{
    return 1;
}

int ftc_pinyin_assists_set_ref(ftc_task* task, const ftc_syllable* syllable)
{
    return 1;
}

int ftc_pinyin_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return static_cast<int>(result->assist_count);
}

int ftc_sentence_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return 0;
}

int ftc_eldb_load(ftc_task* task, const kb_load_info* info)
{
    ft_interim_call("ftc_eldb_load", "%d", info->eldb != nullptr);
    return info->eldb != nullptr ? KB_ERR_UNSUPPORTED : KB_OK;
}

int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return static_cast<int>(task->cand_list.count);
}

int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    return 0;
}

int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n)
{
    return -1;
}

int ftc_stroke_conv_input(ftc_task* task, const uint16_t* input)
{
    return 0;
}

int ftc_wubi_conv_input(ftc_task* task, const uint16_t* input)
{
    return 0;
}

int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input)
{
    return 0;
}

uint32_t ftc_stroke_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                               const ftc_syllable** unused)
{
    return 0;
}

uint32_t ftc_wubi_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                             const ftc_syllable** unused)
{
    return 0;
}

uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused)
{
    return 0;
}

int ftc_stroke_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    return 0;
}

int ftc_wubi_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    return 0;
}

int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    return 0;
}

int ftc_stroke_assists_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return 0;
}

int ftc_stroke_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    return 0;
}

int ftc_wubi_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    return 0;
}

int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    return 0;
}

uint32_t ftc_wubi_word_max_word_index(const ftc_task* task)
{
    return ftc_word_count(task);
}

uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task)
{
    return ftc_word_count(task);
}
