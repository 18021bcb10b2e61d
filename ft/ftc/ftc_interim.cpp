// The Chinese engine's interim pieces (ftc_interim.h names the issue that
// replaces each group).
#include "ft/ftc/ftc_interim.h"

#include "ft/ft_interim.h"
#include "ft/ft_wcs.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftc/ftc_word.h"

#include <cstring>

int ftc_eldb_load(ftc_task* task, const kb_load_info* info)
{
    ft_interim_call("ftc_eldb_load", "%d", info->eldb != nullptr);
    return ft_interim_answer("ftc_eldb_load", info->eldb != nullptr ? KB_ERR_UNSUPPORTED : KB_OK);
}

int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    return static_cast<int>(task->cand_list.count);
}

int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    return 0;
}

int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq)
{
    return -1;
}



int ftc_cangjie_conv_input(ftc_task* task, const uint16_t* input)
{
    return 0;
}



uint32_t ftc_cangjie_word_match(ftc_task* task, const uint16_t* text, uint32_t w, uint32_t n, uint32_t user_level,
                                const ftc_syllable** unused)
{
    return 0;
}



int ftc_cangjie_word_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t w)
{
    return 0;
}




int ftc_cangjie_get_encode(const ftc_task* task, uint32_t w, uint16_t* out)
{
    return 0;
}


uint32_t ftc_cangjie_word_max_word_index(const ftc_task* task)
{
    return ftc_word_count(task);
}



int ftc_cangjie_phrase_check_input(ftc_task* task)
{
    return 0;
}



uint32_t ftc_cangjie_phrase_first_word_qmatch(ftc_task* task, uint32_t w)
{
    return 0;
}



uint32_t ftc_cangjie_phrase_tail_word_qmatch(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t first)
{
    return 0;
}



uint32_t ftc_cangjie_phrase_match(ftc_task* task, const uint16_t* indexes, uint32_t count, uint32_t freq,
                                  uint32_t user_level, uint32_t first, uint32_t tail, ftc_phrase_match* out)
{
    return 0;
}



int ftc_cangjie_phrase_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t first, const uint16_t* others,
                                uint32_t count)
{
    return 0;
}
