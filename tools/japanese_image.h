// For the host tools that type into the Japanese keypad: replaces the
// instance the keypad's set-up loaded from the embedded image by one over
// another image.
#pragma once

#include "ft/kb_api.h"
#include "keypad/browser_multi_lang.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the image at path into *image (which must outlive the instance) and
// loads it as the keypad's Japanese instance. False with *error in words
// when the file cannot be read or the engine refuses it.
inline bool load_japanese_image(const std::string& path, std::vector<char>* image, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    iKB_unload(MULTI_LANG_task_handle);
    MULTI_LANG_task_handle = nullptr;
    kb_load_info info{};
    info.language = KB_LANG_JAPANESE;
    info.ldb.data = image->data();
    info.ldb.size = static_cast<uint32_t>(image->size());
    int code = iKB_load(&MULTI_LANG_task_handle, &info);
    if (code != KB_OK) {
        *error = path + ": the engine refuses the image (" + std::to_string(code) + ")";
        return false;
    }
    return true;
}
