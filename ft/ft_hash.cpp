/*
 * A chained hash table whose keys and values are sized, copied and released through callbacks. The
 * hash callback picks a bucket, and each bucket is a doubly linked list of nodes searched with the
 * compare callback. Nodes, their items and the table itself go through the one pool given at
 * creation. Setting an existing key replaces the items inside its node; a new key gets a node at
 * the head of its bucket.
 */
#include "ft/ft_hash.h"

#include <cstring>

namespace {

ft_node_item value_item(const ft_hash* table)
{
    return ft_node_item{.size_of = table->value_size_of, .copy = table->value_copy, .release = table->value_release};
}

ft_node_item key_item(const ft_hash* table)
{
    return ft_node_item{.size_of = table->key_size_of, .copy = table->key_copy, .release = table->key_release};
}

// The key's bucket, or null for an index the hash callback should never give:
// the table does not reduce it, and an index past the array is not a bucket.
ft_node** bucket_of(ft_hash* table, const void* key)
{
    uint32_t index = table->hash(key);
    if (index >= table->bucket_count)
        return nullptr;
    return &table->buckets[index];
}

void free_node(ft_hash* table, ft_node* node)
{
    // The items go first, because their pointers and sizes are stored in the node.
    ft_node_item_drop(table->pool, value_item(table), &node->value, &node->value_size);
    ft_node_item_drop(table->pool, key_item(table), &node->key, &node->key_size);
    ft_node_release(table->pool, node);
}

// Stores x over the item a node holds. The table owns what it holds, so the
// old item is released (a value kept by its pointer, such as a cache's list,
// would leak otherwise) unless x is that very item, which stays as it is.
int replace_item(ft_mem_pool* pool, const ft_node_item& item, const void* x, void** field, uint32_t* size)
{
    if (x == *field)
        return 1;
    uint32_t need = item.size_of(x);
    // An item that fits goes into the storage already held, and the recorded size stays: a field
    // of size 16 given 8 bytes still says 16, so 12 bytes fit later.
    if (need > *size || (need == 0 && *size != 0))
        return ft_node_item_restore(pool, item, x, field, size);
    item.release(*field);
    item.copy(x, field);
    return 1;
}

}  // namespace

ft_hash* ft_hash_create(uint32_t bucket_count, ft_hash_func hash, ft_cmp_func cmp, ft_size_func value_size_of,
                        ft_copy_func value_copy, ft_free_func value_release, ft_size_func key_size_of,
                        ft_copy_func key_copy, ft_free_func key_release, ft_mem_pool* pool)
{
    // The hash is the one callback without a default.
    if (hash == nullptr)
        return nullptr;
    // Counted in 64 bits, because the allocation takes a 32-bit size. With 8-byte pointers, 2^29
    // buckets need 4 GiB and are refused rather than wrapping to a tiny block.
    uint64_t bytes = sizeof(ft_hash) + static_cast<uint64_t>(bucket_count) * sizeof(ft_node*);
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    ft_hash* table = static_cast<ft_hash*>(ft_node_alloc(pool, static_cast<uint32_t>(bytes)));
    if (table == nullptr)
        return nullptr;
    std::memset(table, 0, static_cast<size_t>(bytes));
    // The bucket array follows the struct in the same block, so releasing the table frees both.
    // The memset has already made every bucket empty.
    table->buckets = reinterpret_cast<ft_node**>(table + 1);
    table->bucket_count = bucket_count;
    table->hash = hash;
    table->cmp = cmp != nullptr ? cmp : ft_default_node_cmp_func;
    table->value_size_of = value_size_of != nullptr ? value_size_of : ft_default_node_size_func;
    table->value_copy = value_copy != nullptr ? value_copy : ft_default_node_copy_func;
    table->value_release = value_release != nullptr ? value_release : ft_default_node_free_func;
    table->key_size_of = key_size_of != nullptr ? key_size_of : ft_default_node_size_func;
    table->key_copy = key_copy != nullptr ? key_copy : ft_default_node_copy_func;
    table->key_release = key_release != nullptr ? key_release : ft_default_node_free_func;
    table->pool = pool;
    return table;
}

ft_node* ft_hash_get(ft_hash* table, const void* key)
{
    ft_node** bucket = bucket_of(table, key);
    if (bucket == nullptr)
        return nullptr;
    // Returns the table's own node, which stays valid only until it is deleted or the table is
    // cleared.
    for (ft_node* node = *bucket; node != nullptr; node = node->next)
        if (table->cmp(node->key, key) == 0)
            return node;
    return nullptr;
}

// Builds a node from the table's callbacks but does not link it; ft_hash_set does that.
ft_node* ft_hash_create_node(ft_hash* table, const void* key, const void* value)
{
    const ft_node_item keys = key_item(table);
    return ft_node_create(table->pool, &keys, key, value_item(table), value);
}

int ft_hash_set(ft_hash* table, const void* key, const void* value)
{
    // Checked before anything is created, so a key with an index out of range leaves the table
    // unchanged.
    ft_node** bucket = bucket_of(table, key);
    if (bucket == nullptr)
        return 0;
    ft_node* node = ft_hash_get(table, key);
    if (node != nullptr) {
        // The key is stored again too. It may differ in bytes while comparing equal, and it hashed
        // to this bucket, so the node stays where it is. The value is touched only if the key was
        // stored.
        return replace_item(table->pool, key_item(table), key, &node->key, &node->key_size) &&
               replace_item(table->pool, value_item(table), value, &node->value, &node->value_size);
    }
    node = ft_hash_create_node(table, key, value);
    if (node == nullptr)
        return 0;
    // Both links are set before the bucket points to the new node, or the old head would be lost.
    node->next = *bucket;
    if (*bucket != nullptr)
        (*bucket)->prev = node;
    *bucket = node;
    return 1;
}

int ft_hash_del(ft_hash* table, const void* key)
{
    ft_node* node = ft_hash_get(table, key);
    if (node == nullptr)
        return 0;
    // Not null here, since the lookup just found a node through the same index; this needs a hash
    // that gives the same answer for the same key.
    ft_node** bucket = bucket_of(table, key);
    // A node without a predecessor is the head, so the bucket itself must move on.
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        *bucket = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    free_node(table, node);
    return 1;
}

void ft_hash_clear(ft_hash* table)
{
    for (uint32_t i = 0; i < table->bucket_count; ++i) {
        ft_node* node = table->buckets[i];
        while (node != nullptr) {
            // Read before the node is freed, as the link is gone afterwards.
            ft_node* next = node->next;
            free_node(table, node);
            node = next;
        }
        // Emptying the bucket leaves the table ready for new entries.
        table->buckets[i] = nullptr;
    }
}

void ft_hash_destroy(ft_hash* table)
{
    if (table == nullptr)
        return;
    // Clearing comes first because it needs the callbacks, buckets and pool stored in the table.
    ft_hash_clear(table);
    ft_node_release(table->pool, table);
}
