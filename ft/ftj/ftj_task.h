// The Japanese engine's instance (language 53).
#pragma once

#include "ft/kb_api.h"

// Creates an instance from the load record; the handle is written on success only.
int ftj_load(kb_handle* handle, const kb_load_info* info);
