/*
 * Routes the library's public calls to the engine behind a handle. Loading picks an engine by
 * language id and lets its loader fill in the handle. Most later calls turn that handle back into
 * an ft_task and run a function pointer held there, whose answer returns unchanged. Reading the
 * configuration skips the pointers and takes the value straight from the task.
 */
#include "ft/kb_api.h"

#include "ft/ft_task.h"
#include "ft/ftc/ftc_task.h"
#include "ft/ftj/ftj_task.h"
#include "ft/fto/fto_task.h"

namespace {

struct engine_row {
    int32_t language;
    int (*load)(kb_handle* handle, const kb_load_info* info);
};

// The ids with an engine of their own; any other id is alphabetic.
constexpr engine_row kEngines[] = {
    {.language = KB_LANG_JAPANESE, .load = ftj_load},
    {.language = KB_LANG_CHINESE, .load = ftc_load},
    {.language = KB_LANG_CHINESE_137, .load = ftc_load},
    {.language = KB_LANG_CHINESE_138, .load = ftc_load},
};

enum class needs_udb { no, yes };

// The checks every slot call makes, in this order: handle, loaded, user
// dictionary (for its operations), slot present.
template <typename Slot, typename... Args>
int call_slot(kb_handle handle, Slot ft_task::*slot, needs_udb udb, Args... args)
{
    ft_task* task = ft_task_from_handle(handle);
    if (task == nullptr)
        return KB_ERR_BAD_HANDLE;
    // Tested before udb_ready, so an unfinished load answers -2 even to a dictionary call, not
    // -11.
    if (!task->loaded)
        return KB_ERR_NOT_LOADED;
    if (udb == needs_udb::yes && !task->udb_ready)
        return KB_ERR_NO_UDB;
    // A null slot marks an operation this engine does not offer.
    Slot fn = task->*slot;
    if (fn == nullptr)
        return KB_ERR_UNSUPPORTED;
    // Arguments are passed on unchecked: a null word, keymap or info reaches the engine's function
    // as it is.
    return fn(handle, args...);
}

}  // namespace

int iKB_get_version(kb_version* version)
{
    // A null version is tolerated: nothing is written and the answer is still KB_OK.
    if (version != nullptr) {
        version->major = KB_VERSION_MAJOR;
        version->minor = KB_VERSION_MINOR;
        version->patch = KB_VERSION_PATCH;
    }
    return KB_OK;
}

int iKB_load(kb_handle* handle, const kb_load_info* info)
{
    if (handle == nullptr || info == nullptr)
        return KB_ERR_BAD_ARG;
    // Id 137 matches the third row and goes to ftc_load; id 1 matches none and falls through to
    // fto_load.
    for (const engine_row& row : kEngines)
        if (row.language == info->language)
            return row.load(handle, info);
    return fto_load(handle, info);
}

int iKB_unload(kb_handle handle)
{
    // Until loaded is set this answers KB_ERR_NOT_LOADED and the engine's unload does not run.
    return call_slot(handle, &ft_task::op_unload, needs_udb::no);
}

int iKB_get_config(kb_handle handle, uint32_t* config)
{
    // Readable before the load has finished: only the handle is checked.
    ft_task* task = ft_task_from_handle(handle);
    if (task == nullptr)
        return KB_ERR_BAD_HANDLE;
    // With both arguments bad the handle wins: -10, not -8.
    if (config == nullptr)
        return KB_ERR_BAD_ARG;
    *config = task->config;
    return KB_OK;
}

int iKB_set_config(kb_handle handle, uint32_t config)
{
    return call_slot(handle, &ft_task::op_set_config, needs_udb::no, config);
}

int iKB_get_keymap(kb_handle handle, int mode, kb_keymap* keymap)
{
    return call_slot(handle, &ft_task::op_get_keymap, needs_udb::no, mode, keymap);
}

int iKB_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap)
{
    return call_slot(handle, &ft_task::op_set_keymap, needs_udb::no, mode, keymap);
}

int iKB_reset_keymap(kb_handle handle, int mode)
{
    return call_slot(handle, &ft_task::op_reset_keymap, needs_udb::no, mode);
}

int iKB_custom_match(kb_handle handle, int a, int b, int c)
{
    return call_slot(handle, &ft_task::op_custom_match, needs_udb::no, a, b, c);
}

int iKB_udb_commit(kb_handle handle, const uint16_t* word)
{
    // Shares its slot with iKB_udb_commit_ex; only the flags are fixed here.
    return call_slot(handle, &ft_task::op_udb_commit, needs_udb::yes, word, FT_UDB_COMMIT_DEFAULT);
}

int iKB_udb_commit_ex(kb_handle handle, const uint16_t* word, uint32_t flags)
{
    return call_slot(handle, &ft_task::op_udb_commit, needs_udb::yes, word, flags);
}

int iKB_udb_delete(kb_handle handle, const uint16_t* word)
{
    return call_slot(handle, &ft_task::op_udb_delete, needs_udb::yes, word);
}

int iKB_udb_reset(kb_handle handle)
{
    return call_slot(handle, &ft_task::op_udb_reset, needs_udb::yes);
}

int iKB_udb_sync(kb_handle handle, const kb_db_info* info)
{
    return call_slot(handle, &ft_task::op_udb_sync, needs_udb::yes, info);
}

int iKB_udb_use_rate(kb_handle handle)
{
    return call_slot(handle, &ft_task::op_udb_use_rate, needs_udb::yes);
}

int iKB_udb_expand(kb_handle handle, const kb_db_info* info)
{
    // Expanding needs a user dictionary already in use; without one the answer is -11 and info is
    // not looked at.
    return call_slot(handle, &ft_task::op_udb_expand, needs_udb::yes, info);
}
