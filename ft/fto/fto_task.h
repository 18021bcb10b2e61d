// The alphabetic engine's instance (every language without an engine of its own).
#pragma once

#include "ft/kb_api.h"

// Creates an instance from the load record; the handle is written on success only.
int fto_load(kb_handle* handle, const kb_load_info* info);
