/*
 * Starts from a value-initialised block, then sets the path and copies the callbacks one by one. A
 * field not assigned here keeps its initial value, whatever cb holds.
 */
#include "tests/support/audio_dmx_init.h"

AudioDmxInit audio_dmx_test_init(const char* path, const CdkCallbacks& cb)
{
    AudioDmxInit init{};
    init.path = path;
    init.cb.malloc_fn = cb.malloc_fn;
    init.cb.free_fn = cb.free_fn;
    init.cb.memcpy_fn = cb.memcpy_fn;
    init.cb.memset_fn = cb.memset_fn;
    init.cb.memmove_fn = cb.memmove_fn;
    init.cb.fopen_fn = cb.fopen_fn;
    init.cb.fread_fn = cb.fread_fn;
    init.cb.fseek_fn = cb.fseek_fn;
    init.cb.ftell_fn = cb.ftell_fn;
    init.cb.fclose_fn = cb.fclose_fn;
    init.cb.fseek64_fn = cb.fseek64_fn;
    init.cb.ftell64_fn = cb.ftell64_fn;
    return init;
}
