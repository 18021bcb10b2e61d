/*
 * Keeps heap copies of command entries in a binary tree ordered by name; a command call finds its
 * entry there and runs the handler. Registration, lookup and teardown share one root without a
 * lock, so no thread may use the tree while another changes it. Movie variables take a separate
 * path through the engine handle.
 */
#include "ui_bridge/host/fsc2_registry.h"

#include "platform/swf_engine/swf_engine.h"
#include "system/base/diag.h"
#include "ui_bridge/host/flash_host.h"

#include <cstdlib>
#include <cstring>
#include <search.h>

namespace {

void* root = nullptr;

int compare(const void* a, const void* b)
{
    return std::strcmp(static_cast<const fsc2_handler_entry*>(a)->name, static_cast<const fsc2_handler_entry*>(b)->name);
}

}  // namespace

int Register_FSC2_Handler(fsc2_handler_entry entry)
{
    auto* copy = static_cast<fsc2_handler_entry*>(std::calloc(1, sizeof(fsc2_handler_entry)));
    if (copy == nullptr)
        return -1;
    // Copies bytes 0 to 30; calloc left byte 31 zero, so compare always meets a NUL.
    std::memcpy(copy->name, entry.name, FSC2_NAME_SIZE - 1);
    copy->handler = entry.handler;
    void* node = tsearch(copy, &root, compare);
    if (node == nullptr) {
        std::free(copy);
        return -1;
    }
    // A name already there keeps its first entry.
    if (*static_cast<fsc2_handler_entry**>(node) != copy)
        std::free(copy);
    return 0;
}

const fsc2_handler_entry* Find_FSC2_Handler(const char* name)
{
    // Checked before the copy: a longer name cannot be a registered one.
    if (name == nullptr || std::strlen(name) >= FSC2_NAME_SIZE)
        return nullptr;
    // compare casts both sides to entries, so a bare name cannot serve as the key.
    fsc2_handler_entry key{};
    std::memcpy(key.name, name, std::strlen(name));
    void* node = tfind(&key, &root, compare);
    return node == nullptr ? nullptr : *static_cast<fsc2_handler_entry**>(node);
}

int Flash_FSC2_Handler(const char* name, int argc, char** argv)
{
    const fsc2_handler_entry* entry = Find_FSC2_Handler(name);
    if (entry == nullptr || entry->handler == nullptr)
        return -1;
    return entry->handler(argc, argv);
}

void Destroy_FSC2_Handlers()
{
    // Frees the copies too, so entries got from Find_FSC2_Handler dangle afterwards.
    tdestroy(root, std::free);
    root = nullptr;
}

int SCN_FLASH_set_value(const char* variable, const char* text, const char* path)
{
    void* handle = g_devInfo.handle.load();
    if (handle == nullptr) {
        kq_scn_error("SCN_FLASH_set_value", "Flash is not set!\n");
        return -1;
    }
    return s3wi_setFlashVar(handle, variable, text, path);
}
