/*
 * Builds a working engine instance out of a table of names and flags, so that one load function
 * serves several engines. The load notes itself, lets a chosen answer cut it short, then allocates
 * and checks the instance and points its operation slots at the functions here. Those functions
 * find the engine again through the handle, note the call under the engine's name for the slot and
 * return the chosen answer or a fixed one. The instance keeps only the engine's address, so the
 * ft_interim_engine must outlive it.
 */
#include "ft/ft_interim_engine.h"

#include "ft/ft_interim.h"
#include "ft/ft_mem.h"
#include "ft/ft_wcs.h"

#include <cstring>

namespace {

// Valid just for handles made by ft_interim_load: the ft_task header is the first member of the
// instance, so both have the same address.
ft_interim_task* task_of(kb_handle handle)
{
    return reinterpret_cast<ft_interim_task*>(ft_task_from_handle(handle));
}

// Never null for a call made through a slot, since fill leaves a slot empty when the engine has no
// name for it.
const char* name_of(kb_handle handle, ft_interim_slot slot)
{
    return task_of(handle)->engine->slots[slot];
}

// The record gets a word's length, not its text; a null word counts as 0.
uint32_t units_of(const uint16_t* word)
{
    return word != nullptr ? ft_wcslen(word) : 0u;
}

int interim_unload(kb_handle handle)
{
    // The name is fetched while the task still exists. It belongs to the engine, so it can still
    // be used after the task is freed.
    const char* name = name_of(handle, FT_SLOT_UNLOAD);
    ft_interim_call(name);
    // Freed whatever a test chose to answer.
    FT_FREE(task_of(handle));
    return ft_interim_answer(name, KB_OK);
}

int interim_set_config(kb_handle handle, uint32_t config)
{
    const char* name = name_of(handle, FT_SLOT_SET_CONFIG);
    ft_interim_call(name, "0x%x", config);
    // Stored even when a test has chosen an error as the answer.
    ft_task_from_handle(handle)->config = config;
    return ft_interim_answer(name, KB_OK);
}

int interim_get_keymap(kb_handle handle, int mode, kb_keymap* keymap)
{
    // The keymap is left unwritten whatever the answer, a chosen KB_OK included.
    const char* name = name_of(handle, FT_SLOT_GET_KEYMAP);
    ft_interim_call(name, "%d", mode);
    return ft_interim_answer(name, KB_ERR_NO_KEYMAP);
}

int interim_set_keymap(kb_handle handle, int mode, const kb_keymap* keymap)
{
    const char* name = name_of(handle, FT_SLOT_SET_KEYMAP);
    ft_interim_call(name, "%d", mode);
    return ft_interim_answer(name, KB_ERR_NO_KEYMAP);
}

int interim_reset_keymap(kb_handle handle, int mode)
{
    const char* name = name_of(handle, FT_SLOT_RESET_KEYMAP);
    ft_interim_call(name, "%d", mode);
    return ft_interim_answer(name, KB_ERR_NO_KEYMAP);
}

int interim_custom_match(kb_handle handle, int a, int b, int c)
{
    const char* name = name_of(handle, FT_SLOT_CUSTOM_MATCH);
    ft_interim_call(name, "%d,%d,%d", a, b, c);
    return ft_interim_answer(name, KB_ERR_UNSUPPORTED);
}

int interim_udb_commit(kb_handle handle, const uint16_t* word, uint32_t flags)
{
    const char* name = name_of(handle, FT_SLOT_UDB_COMMIT);
    ft_interim_call(name, "%u,%u", units_of(word), flags);
    return ft_interim_answer(name, KB_OK);
}

int interim_udb_delete(kb_handle handle, const uint16_t* word)
{
    const char* name = name_of(handle, FT_SLOT_UDB_DELETE);
    ft_interim_call(name, "%u", units_of(word));
    return ft_interim_answer(name, KB_OK);
}

int interim_udb_reset(kb_handle handle)
{
    const char* name = name_of(handle, FT_SLOT_UDB_RESET);
    ft_interim_call(name);
    // The answer is taken by hand because a chosen one, even KB_OK, must also skip the clearing
    // below.
    int chosen;
    if (ft_interim_take_answer(name, &chosen))
        return chosen;
    if (task_of(handle)->engine->udb_reset_clears) {
        // The slot is filled only when a block was attached, so data is not null here. load_info
        // is a copy of the record but points at the caller's block, which is what gets zeroed and
        // must outlive the instance.
        kb_db_info& udb = ft_task_from_handle(handle)->load_info.udb;
        std::memset(udb.data, 0, udb.size);
    }
    return KB_OK;
}

int interim_udb_sync(kb_handle handle, const kb_db_info* info)
{
    const char* name = name_of(handle, FT_SLOT_UDB_SYNC);
    ft_interim_call(name);
    return ft_interim_answer(name, KB_OK);
}

int interim_udb_use_rate(kb_handle handle)
{
    const char* name = name_of(handle, FT_SLOT_UDB_USE_RATE);
    ft_interim_call(name);
    return ft_interim_answer(name, KB_OK);
}

int interim_udb_expand(kb_handle handle, const kb_db_info* info)
{
    const char* name = name_of(handle, FT_SLOT_UDB_EXPAND);
    ft_interim_call(name);
    return ft_interim_answer(name, KB_OK);
}

// Fills a slot when the engine names it.
template <typename Slot>
void fill(Slot* slot, Slot fn, const ft_interim_engine& engine, ft_interim_slot which)
{
    *slot = engine.slots[which] != nullptr ? fn : nullptr;
}

}  // namespace

int ft_interim_load(kb_handle* handle, const kb_load_info* info, const ft_interim_engine& engine)
{
    // Noted before anything can fail, so refused loads appear in the record too.
    ft_interim_call(engine.load, "%d", info->language);
    // A chosen answer returns before the allocation and leaves *handle untouched, even when it is
    // KB_OK.
    int chosen;
    if (ft_interim_take_answer(engine.load, &chosen))
        return chosen;

    ft_interim_task* task = static_cast<ft_interim_task*>(FT_MALLOC(sizeof(ft_interim_task)));
    if (task == nullptr)
        return KB_ERR_NO_MEMORY;
    // The zeroes count later: ldb_header, udb_ready and the user-dictionary slots stay null or 0
    // unless they are set below.
    std::memset(task, 0, sizeof(*task));
    task->engine = &engine;
    ft_task& t = task->header;
    t.load_info = *info;
    t.config = engine.config;
    fill(&t.op_unload, interim_unload, engine, FT_SLOT_UNLOAD);
    fill(&t.op_set_config, interim_set_config, engine, FT_SLOT_SET_CONFIG);
    fill(&t.op_get_keymap, interim_get_keymap, engine, FT_SLOT_GET_KEYMAP);
    fill(&t.op_set_keymap, interim_set_keymap, engine, FT_SLOT_SET_KEYMAP);
    fill(&t.op_reset_keymap, interim_reset_keymap, engine, FT_SLOT_RESET_KEYMAP);
    fill(&t.op_custom_match, interim_custom_match, engine, FT_SLOT_CUSTOM_MATCH);

    // The main dictionary is judged first, so a load with both a bad ldb and a refused eldb
    // answers KB_ERR_BAD_LDB. On either refusal the task is freed and *handle is not written.
    int code = KB_OK;
    if (engine.checks_ldb && !ft_valid_ldb(&info->ldb, static_cast<uint32_t>(info->language), engine.min_version))
        code = KB_ERR_BAD_LDB;
    else if (engine.refuses_eldb && info->eldb != nullptr)
        code = KB_ERR_UNSUPPORTED;
    if (code != KB_OK) {
        FT_FREE(task);
        return code;
    }
    // Points into the caller's image, which is not copied and so must stay in memory as long as
    // the header is used.
    if (engine.checks_ldb)
        task->ldb_header = static_cast<const ft_data_header*>(info->ldb.data);

    // A block is attached unread: the interim user dictionary keeps nothing.
    if (engine.slots[FT_SLOT_UDB_COMMIT] != nullptr && info->udb.data != nullptr && info->udb.size != 0) {
        // The commit name decides for the whole group: without it, or without a block, the other
        // five slots stay null even if the engine names them.
        t.udb_ready = 1;
        fill(&t.op_udb_commit, interim_udb_commit, engine, FT_SLOT_UDB_COMMIT);
        fill(&t.op_udb_delete, interim_udb_delete, engine, FT_SLOT_UDB_DELETE);
        fill(&t.op_udb_reset, interim_udb_reset, engine, FT_SLOT_UDB_RESET);
        fill(&t.op_udb_sync, interim_udb_sync, engine, FT_SLOT_UDB_SYNC);
        fill(&t.op_udb_use_rate, interim_udb_use_rate, engine, FT_SLOT_UDB_USE_RATE);
        fill(&t.op_udb_expand, interim_udb_expand, engine, FT_SLOT_UDB_EXPAND);
    }
    t.loaded = 1;
    *handle = task;
    return KB_OK;
}
