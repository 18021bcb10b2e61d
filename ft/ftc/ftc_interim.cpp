// Interim Chinese engine: the load checks the image's container; keymaps are
// absent and the user dictionary keeps nothing, its reset emptying the block.
#include "ft/ftc/ftc_task.h"

#include "ft/ft_interim_engine.h"

namespace {

const ft_interim_engine kChinese = {
    .load = "ftc_load",
    .checks_ldb = true,
    .min_version = FT_CHINESE_LDB_MIN_VERSION,
    .refuses_eldb = true,
    .udb_reset_clears = true,
    .config = 0,
    .slots = {"ftc_unload", "ftc_set_config", "ftc_get_keymap", "ftc_set_keymap", "ftc_reset_keymap",
              "ftc_custom_match", "ftc_udb_commit_direct", "ftc_udb_delete_direct", "ftc_udb_reset", "ftc_udb_sync",
              "ftc_udb_use_rate", "ftc_udb_expand"},
};

}  // namespace

int ftc_load(kb_handle* handle, const kb_load_info* info)
{
    return ft_interim_load(handle, info, kChinese);
}
