/*
 * Converts keymaps into the RAM form from an image table or a caller's record, and back from RAM
 * to a record. Both loaders clear the RAM keymap, then add the keys one by one while a running
 * position moves through the shared symbol pool. They stop at the first refused key, with the
 * earlier keys already stored, so a keymap whose load failed is only partly filled.
 */
#include "ft/ft_keymap.h"

#include "ft/ft_wcs.h"

#include <cstring>

namespace {

// Adds a key at the pool's next free position; false when it is refused.
bool add_key(const uint16_t* alphabet, ft_ram_keymap* ram, const kb_keymap_key& key, int* position)
{
    // A result of 0 is no failure: the key was left out, and the next one takes the same position.
    int used = ft_set_one_keymap(alphabet, ram, &key, *position);
    if (used < 0)
        return false;
    *position += used;
    return true;
}

}  // namespace

int ft_set_one_keymap(const uint16_t* alphabet, ft_ram_keymap* ram, const kb_keymap_key* key, int position)
{
    if (key->key < KB_KEY_FIRST || key->key > KB_KEY_LAST || key->symbols[0] == 0)
        return -1;
    int k = key->key - KB_KEY_FIRST;
    // A key already stored is refused the second time. One that was left out still has slot 0, so
    // it may come again.
    if (ram->slots[k] != 0)
        return -1;
    int count = 0;
    while (count < KB_KEY_MAX_SYMBOLS && key->symbols[count] != 0)
        ++count;
    if (key->primary > KB_KEY_MAX_SYMBOLS || key->primary > count)
        return -1;
    // Duplicates are looked for before the alphabet filter, so a repeated symbol refuses the key
    // even if the alphabet lacks it.
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (key->symbols[i] == key->symbols[j])
                return -1;

    uint16_t kept[KB_KEY_MAX_SYMBOLS];
    int kept_count = 0;
    // A primary count of 0 is taken as 1.
    int p = key->primary != 0 ? key->primary : 1;
    for (int i = 0; i < count; ++i) {
        if (ft_wcschr(alphabet, key->symbols[i]) != nullptr)  // never 0: the walk stops there
            kept[kept_count++] = key->symbols[i];
        else if (i < p)
            --p;
    }
    // With a primary of 1 and a first symbol outside the alphabet, p falls to 0 and the key is
    // left out even though later symbols were kept. This comes before the room check, so such a
    // key is not refused by a full pool.
    if (kept_count == 0 || p == 0)
        return 0;
    // The kept symbols and their terminator end at the pool's last position at most.
    if (position < FT_KEYMAP_POOL_FIRST || position + kept_count > FT_KEYMAP_POOL_LAST)
        return -1;

    // With 3 symbols, 508 is the last position that fits: the terminator lands on 511, and a
    // following key would start at 512 and be refused.
    ram->slots[k] = static_cast<uint16_t>(position);
    std::memcpy(&ram->symbols[position], kept, sizeof(uint16_t) * kept_count);
    ram->symbols[position + kept_count] = 0;
    ram->primary[k] = static_cast<uint8_t>(p);
    return kept_count + 1;
}

int ft_ldb_load_keymap(ft_ram_keymap* ram, const ft_table_header* table, const void* data, const uint16_t* alphabet)
{
    std::memset(ram, 0, sizeof(*ram));
    ram->flags = table->aux;
    ram->mode = table->mode;
    // The records are read only where the table says it holds them.
    if (table->count > KB_KEYMAP_MAX_KEYS || table->length < FT_KEYMAP_RECORD_BYTES * table->count)
        return 0;
    const uint8_t* record = static_cast<const uint8_t*>(data);
    int position = FT_KEYMAP_POOL_FIRST;
    for (uint32_t i = 0; i < table->count; ++i, record += FT_KEYMAP_RECORD_BYTES) {
        // A table record has no primary count, so the zeroed field stands and is later taken as 1.
        // Copying the bytes out also spares data any alignment need.
        kb_keymap_key key;
        std::memset(&key, 0, sizeof(key));
        std::memcpy(&key.key, record, sizeof(key.key));
        std::memcpy(key.symbols, record + 2, sizeof(uint16_t) * FT_KEYMAP_RECORD_SYMBOLS);
        if (!add_key(alphabet, ram, key, &position))
            return 0;
    }
    return 1;
}

int ft_keymap_2_ram_keymap(const kb_keymap* record, ft_ram_keymap* ram, const uint16_t* alphabet)
{
    std::memset(ram, 0, sizeof(*ram));
    ram->flags = record->flags;
    ram->mode = record->mode;
    // A count past the record's keys would read beyond it.
    if (record->count > KB_KEYMAP_MAX_KEYS)
        return KB_ERR_BAD_ARG;
    int position = FT_KEYMAP_POOL_FIRST;
    for (uint32_t i = 0; i < record->count; ++i)
        if (!add_key(alphabet, ram, record->keys[i], &position))
            return KB_ERR_BAD_ARG;
    return KB_OK;
}

void ft_ram_keymap_2_keymap(const ft_ram_keymap* ram, kb_keymap* record)
{
    std::memset(record, 0, sizeof(*record));
    record->flags = ram->flags;
    record->mode = ram->mode;
    for (int k = 0; k < 256 && record->count < KB_KEYMAP_MAX_KEYS; ++k) {
        int position = ram->slots[k];
        if (position == 0)
            continue;
        // The record gets what the RAM form kept; symbols dropped by the alphabet filter on
        // loading do not come back.
        kb_keymap_key& key = record->keys[record->count++];
        key.key = static_cast<uint16_t>(KB_KEY_FIRST + k);
        const uint16_t* symbols = &ram->symbols[position];
        // Bounds the walk at the pool's end even if a string there has no terminator.
        int room = FT_KEYMAP_POOL_UNITS - position;
        for (int i = 0; i < KB_KEY_MAX_SYMBOLS && i < room && symbols[i] != 0; ++i)
            key.symbols[i] = symbols[i];
        key.primary = ram->primary[k];
    }
}
