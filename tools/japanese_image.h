// For the host tools that type into the Japanese keypad: replaces the
// instance the keypad's set-up loaded from the embedded image by one over
// another image.
#pragma once

#include "ft/ftj/ftj_task.h"
#include "ft/kb_api.h"
#include "keypad/browser_multi_lang.h"
#include "tools/whole_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Why the engine refused an image, in words, from what its header shows:
// the magic, the language and where its dictionaries lie; the engine's own
// checks go further than these.
inline std::string japanese_image_problem(const std::string& bytes)
{
    ftj_ldb_header h;
    if (bytes.empty())
        return "empty, no dictionary image";
    if (bytes.size() < sizeof(h))
        return "too short for a Japanese dictionary image (" + std::to_string(bytes.size()) + " bytes)";
    std::memcpy(&h, bytes.data(), sizeof(h));
    if (std::memcmp(h.magic, "FTD", 4) != 0)
        return "not a dictionary image";
    if (h.language != FTJ_LANGUAGE)
        return "not a Japanese dictionary image";
    uint64_t end = 0;
    for (int i = 0; i < FTJ_SLOTS; ++i)
        if (h.dic_offset[i] != 0)
            end = std::max<uint64_t>(end, uint64_t{h.dic_offset[i]} + h.dic_size[i]);
    if (end > bytes.size())
        return "cut short: its dictionaries reach byte " + std::to_string(end) + ", the file holds " +
               std::to_string(bytes.size());
    return "a damaged Japanese dictionary image";
}

// Reads the image at path into *image (which must outlive the instance) and
// loads it as the keypad's Japanese instance. False with *error in words,
// naming the file, when the file cannot be read or the engine refuses it.
inline bool load_japanese_image(const std::string& path, std::vector<char>* image, std::string* error)
{
    std::string bytes;
    if (int failure = read_whole_file(path, &bytes); failure != 0) {
        *error = path + ": " + std::strerror(failure);
        return false;
    }
    image->assign(bytes.begin(), bytes.end());
    iKB_unload(MULTI_LANG_task_handle);
    MULTI_LANG_task_handle = nullptr;
    kb_load_info info{};
    info.language = KB_LANG_JAPANESE;
    info.ldb.data = image->data();
    info.ldb.size = static_cast<uint32_t>(image->size());
    int code = iKB_load(&MULTI_LANG_task_handle, &info);
    if (code != KB_OK) {
        *error = path + ": " + (code == KB_ERR_BAD_LDB ? japanese_image_problem(bytes) : "the engine refuses the image") +
                 " (the engine answers " + std::to_string(code) + ")";
        return false;
    }
    return true;
}
