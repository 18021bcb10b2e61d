// What the interim engines share. The load allocates the zeroed instance,
// copies the load record, checks the main dictionary where the engine reads
// one, attaches a user-dictionary block without reading it and fills the
// slots. Every slot notes its call under the engine's name for it: unload
// frees, set_config stores, the keymap slots answer KB_ERR_NO_KEYMAP,
// custom_match KB_ERR_UNSUPPORTED, the user-dictionary slots 0. A test may
// choose any call's answer (ft_interim_answer_next).
#pragma once

#include "ft/ft_container.h"
#include "ft/ft_task.h"

// The slots in their order in ft_task.
enum ft_interim_slot {
    FT_SLOT_UNLOAD,
    FT_SLOT_SET_CONFIG,
    FT_SLOT_GET_KEYMAP,
    FT_SLOT_SET_KEYMAP,
    FT_SLOT_RESET_KEYMAP,
    FT_SLOT_CUSTOM_MATCH,
    FT_SLOT_UDB_COMMIT,
    FT_SLOT_UDB_DELETE,
    FT_SLOT_UDB_RESET,
    FT_SLOT_UDB_SYNC,
    FT_SLOT_UDB_USE_RATE,
    FT_SLOT_UDB_EXPAND,
    FT_SLOT_COUNT,
};

struct ft_interim_engine {
    const char* load;         // the load's name in the record
    bool checks_ldb;          // runs the container checks on ldb
    uint32_t min_version;
    bool refuses_eldb;        // a non-null eldb answers KB_ERR_UNSUPPORTED
    bool udb_reset_clears;    // the user-dictionary reset zero-fills the block
    uint32_t config;          // the initial configuration word
    const char* slots[FT_SLOT_COUNT];  // each slot's name; null leaves it empty
};

// The instance: the common header, the main image's header (null when
// unchecked), and the engine it belongs to.
struct ft_interim_task {
    ft_task header;
    const ft_data_header* ldb_header;
    const ft_interim_engine* engine;
};

int ft_interim_load(kb_handle* handle, const kb_load_info* info, const ft_interim_engine& engine);
