// The Chinese engine's instance (languages 135, 137 and 138).
#pragma once

#include "ft/kb_api.h"

// Creates an instance from the load record; the handle is written on success only.
int ftc_load(kb_handle* handle, const kb_load_info* info);
