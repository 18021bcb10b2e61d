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
    // Records 1 when a dictionary was given, 0 when not.
    ft_interim_call("ftc_eldb_load", "%d", info->eldb != nullptr);
    return ft_interim_answer("ftc_eldb_load", info->eldb != nullptr ? KB_ERR_UNSUPPORTED : KB_OK);
}

int ftc_eldb_query(ftc_task* task, const kbc_query_info* query, kbc_result_info* result)
{
    // Nothing is appended, so the caller's running total stays as it was.
    return static_cast<int>(task->cand_list.count);
}

int ftc_eldb_get_cand(ftc_task* task, kbc_cand_info* cand, uint32_t id, int full)
{
    // 0 tells the caller that cand was not filled.
    return 0;
}

int ftc_eldb_find(ftc_task* task, const uint16_t* indexes, int n, uint32_t* freq)
{
    // Not found; freq stays unwritten.
    return -1;
}






























