// A chained hash table of a fixed bucket count (it never resizes), with keys
// and values kept through caller callbacks (null ones other than `hash` take
// the defaults), its memory from a pool or the heap.
#pragma once

#include "ft/ft_node.h"

struct ft_hash {
    ft_node** buckets;  // follows the header in the same allocation
    uint32_t bucket_count;
    ft_hash_func hash;
    ft_cmp_func cmp;
    ft_size_func value_size_of;
    ft_copy_func value_copy;
    ft_free_func value_release;
    ft_size_func key_size_of;
    ft_copy_func key_copy;
    ft_free_func key_release;
    ft_mem_pool* pool;  // may be null
};

// Null when memory runs out or `hash` is null.
ft_hash* ft_hash_create(uint32_t bucket_count, ft_hash_func hash, ft_cmp_func cmp, ft_size_func value_size_of,
                        ft_copy_func value_copy, ft_free_func value_release, ft_size_func key_size_of,
                        ft_copy_func key_copy, ft_free_func key_release, ft_mem_pool* pool);
// The first node of the key's chain whose stored key matches.
ft_node* ft_hash_get(ft_hash* table, const void* key);
// A node holding copies of key and value, not linked; null when memory runs out.
ft_node* ft_hash_create_node(ft_hash* table, const void* key, const void* value);
// Adds the key at the front of its chain, or stores key and value again over
// the node that holds it, releasing the key and value it replaces (the same
// pointer set again is kept). 1, or 0 when memory runs out.
int ft_hash_set(ft_hash* table, const void* key, const void* value);
// 1 when the key was there and is gone, 0 when it was absent.
int ft_hash_del(ft_hash* table, const void* key);
void ft_hash_clear(ft_hash* table);
void ft_hash_destroy(ft_hash* table);
