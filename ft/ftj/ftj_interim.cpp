// Interim Japanese engine: the load reads no image and every query answers an
// empty page.
#include "ft/ftj/ftj_task.h"
#include "ft/ftj/kbj_api.h"

#include "ft/ft_interim.h"
#include "ft/ft_interim_engine.h"

namespace {

// Both entry points delegate to the shared interim helpers: the load passes this constant
// descriptor on, while a query uses neither its handle nor any engine state.
const ft_interim_engine kJapanese = {
    .load = "ftj_load",
    .checks_ldb = false,
    .min_version = 0,
    .refuses_eldb = false,
    .udb_reset_clears = false,
    .config = 0,
    .slots = {"ftj_unload", "ftj_set_config"},
};

}  // namespace

int ftj_load(kb_handle* handle, const kb_load_info* info)
{
    return ft_interim_load(handle, info, kJapanese);
}

int iKBJ_query(kb_handle handle, const kbj_query_info* query, kbj_result_info* result)
{
    // A null query gives 0,0 here instead of being dereferenced.
    ft_interim_call("iKBJ_query", "%u,%u", query != nullptr ? query->start : 0u, query != nullptr ? query->count : 0u);
    // Only the counts are cleared, so candidate entries keep their old contents; a null result is
    // skipped and KB_OK is still passed on below.
    if (result != nullptr) {
        result->count = 0;
        result->more = 0;
        result->sentence.clause_count = 0;
    }
    return ft_interim_answer("iKBJ_query", KB_OK);
}
