// Interim alphabetic engine: the load checks the image's container; keymaps
// are absent and the user dictionary keeps nothing.
#include "ft/fto/fto_task.h"

#include "ft/ft_interim_engine.h"

namespace {

const ft_interim_engine kAlphabetic = {
    .load = "fto_load",
    .checks_ldb = true,
    .min_version = FT_ALPHA_LDB_MIN_VERSION,
    .refuses_eldb = false,
    .udb_reset_clears = false,
    .config = 1,
    .slots = {"fto_unload", "fto_set_config", "fto_get_keymap", "fto_set_keymap", "fto_reset_keymap",
              "fto_custom_match", "fto_udb_commit", "fto_udb_delete", "fto_udb_reset", "fto_udb_sync",
              "fto_udb_use_rate", "fto_udb_expand"},
};

}  // namespace

int fto_load(kb_handle* handle, const kb_load_info* info)
{
    return ft_interim_load(handle, info, kAlphabetic);
}
