/*
 * Stores keys and values in nodes through callbacks that size, copy and release them, with memory
 * from a pool or the heap. A field's recorded size tells who owns what: above 0 the field holds a
 * block allocated here, at 0 just whatever pointer the copy callback left. Storing, dropping and
 * restoring keep to that rule, and node creation builds on them, undoing its earlier steps when a
 * later one fails.
 */
#include "ft/ft_node.h"

#include "ft/ft_mem.h"
#include "ft/ft_mem_pool.h"

#include <cstring>

int ft_default_node_cmp_func(const void* stored, const void* probe)
{
    // Tells equal from different only; the result gives no order.
    return stored == probe ? 0 : 1;
}

uint32_t ft_default_node_size_func(const void* x)
{
    // Size 0 means no block is allocated, so the default copy keeps the caller's own pointer,
    // which must stay valid while stored.
    return 0;
}

void ft_default_node_copy_func(const void* x, void** field)
{
    *field = const_cast<void*>(x);
}

void ft_default_node_free_func(void* stored) {}

void* ft_node_alloc(ft_mem_pool* pool, uint32_t size)
{
    if (pool != nullptr)
        return pool->alloc(pool, size);
    return FT_MALLOC(size);
}

void ft_node_release(ft_mem_pool* pool, void* pointer)
{
    if (pool != nullptr)
        pool->release(pool, pointer);
    else
        FT_FREE(pointer);
}

int ft_node_item_store(ft_mem_pool* pool, const ft_node_item& item, const void* x, void** field, uint32_t* size)
{
    uint32_t need = item.size_of(x);
    *field = nullptr;
    *size = 0;
    if (need != 0) {
        *field = ft_node_alloc(pool, need);
        if (*field == nullptr)
            return 0;
        *size = need;
    }
    // The callback gets the field's address: it can fill the block just allocated or, without one,
    // set the pointer itself.
    item.copy(x, field);
    return 1;
}

void ft_node_item_drop(ft_mem_pool* pool, const ft_node_item& item, void** field, uint32_t* size)
{
    // The callback runs while the block still exists, so it can release what the contents refer
    // to.
    item.release(*field);
    if (*size != 0)
        ft_node_release(pool, *field);
    *field = nullptr;
    *size = 0;
}

int ft_node_item_restore(ft_mem_pool* pool, const ft_node_item& item, const void* x, void** field, uint32_t* size)
{
    uint32_t need = item.size_of(x);
    // A block too small is replaced; so is one that x does not want (its
    // pointer would overwrite the only reference to the block).
    if (need > *size || (need == 0 && *size != 0)) {
        ft_node_item_drop(pool, item, field, size);
        return ft_node_item_store(pool, item, x, field, size);
    }
    // The size stays that of the block, not of x: 8 bytes copied into a block of 16 leave it at
    // 16, and a later 12 still fits.
    item.copy(x, field);
    return 1;
}

ft_node* ft_node_create(ft_mem_pool* pool, const ft_node_item* keys, const void* key, const ft_node_item& values,
                        const void* value)
{
    ft_node* node = static_cast<ft_node*>(ft_node_alloc(pool, sizeof(ft_node)));
    if (node == nullptr)
        return nullptr;
    std::memset(node, 0, sizeof(*node));
    if (keys != nullptr && !ft_node_item_store(pool, *keys, key, &node->key, &node->key_size)) {
        ft_node_release(pool, node);
        return nullptr;
    }
    if (!ft_node_item_store(pool, values, value, &node->value, &node->value_size)) {
        // The key was stored already and must be dropped before the node that holds its pointer.
        if (keys != nullptr)
            ft_node_item_drop(pool, *keys, &node->key, &node->key_size);
        ft_node_release(pool, node);
        return nullptr;
    }
    return node;
}
