// The header every engine's instance begins with: its state, its copy of the
// load record, its configuration word and the operation slots through which
// the common operations reach the engine.
#pragma once

#include "ft/kb_api.h"

#include <cstdint>

struct ft_task {
    int32_t loaded;     // 1 once the engine's load succeeded
    int32_t udb_ready;  // 1 while a user dictionary is attached and its slots are filled
    kb_load_info load_info;
    uint32_t config;
    int (*op_unload)(kb_handle handle);
    int (*op_set_config)(kb_handle handle, uint32_t config);
    int (*op_get_keymap)(kb_handle handle, int mode, kb_keymap* keymap);
    int (*op_set_keymap)(kb_handle handle, int mode, const kb_keymap* keymap);
    int (*op_reset_keymap)(kb_handle handle, int mode);
    int (*op_custom_match)(kb_handle handle, int a, int b, int c);
    int (*op_udb_commit)(kb_handle handle, const uint16_t* word, uint32_t flags);
    int (*op_udb_delete)(kb_handle handle, const uint16_t* word);
    int (*op_udb_reset)(kb_handle handle);
    int (*op_udb_sync)(kb_handle handle, const kb_db_info* info);
    int (*op_udb_use_rate)(kb_handle handle);
    int (*op_udb_expand)(kb_handle handle, const kb_db_info* info);
};

// An engine's user-dictionary operations, put into its slots once a user
// dictionary is attached.
struct ft_udb_ops {
    int (*commit)(kb_handle handle, const uint16_t* word, uint32_t flags);
    int (*remove)(kb_handle handle, const uint16_t* word);
    int (*reset)(kb_handle handle);
    int (*sync)(kb_handle handle, const kb_db_info* info);
    int (*use_rate)(kb_handle handle);
    int (*expand)(kb_handle handle, const kb_db_info* info);
};
inline void ft_task_attach_udb(ft_task& task, const ft_udb_ops& ops)
{
    task.op_udb_commit = ops.commit;
    task.op_udb_delete = ops.remove;
    task.op_udb_reset = ops.reset;
    task.op_udb_sync = ops.sync;
    task.op_udb_use_rate = ops.use_rate;
    task.op_udb_expand = ops.expand;
    task.udb_ready = 1;
}

// The handle is the instance's address, returned unchanged.
inline ft_task* ft_task_from_handle(kb_handle handle)
{
    return static_cast<ft_task*>(handle);
}

// For an engine's own entry points, which the common operations' dispatch
// does not guard: the instance when the handle is one of the engine whose
// unload is given, else null (a null handle, or another engine's instance,
// which is laid out otherwise and may be smaller).
inline ft_task* ft_task_of_engine(kb_handle handle, int (*engine_unload)(kb_handle handle))
{
    ft_task* task = ft_task_from_handle(handle);
    return task != nullptr && task->op_unload == engine_unload ? task : nullptr;
}

// What iKB_udb_commit passes as the commit flags.
constexpr uint32_t FT_UDB_COMMIT_DEFAULT = 15;
