// The node record that lists and hash tables share, the callbacks through which
// they compare, size, copy and release what they store, and the defaults of
// those callbacks (pointer identity, nothing copied, nothing released).
#pragma once

#include <cstdint>

struct ft_mem_pool;

struct ft_node {
    void* value;          // the stored copy, or the value pointer itself
    uint32_t value_size;  // bytes allocated for the copy; 0 = none
    void* key;            // hash tables only
    uint32_t key_size;
    ft_node* prev;
    ft_node* next;
};

// 0 when the stored item matches the probe.
typedef int (*ft_cmp_func)(const void* stored, const void* probe);
// Bytes the container allocates for its own copy of x; 0 keeps x's pointer.
typedef uint32_t (*ft_size_func)(const void* x);
// Stores x into *field: the pointer itself when the size was 0, else into the
// fresh block *field already points to.
typedef void (*ft_copy_func)(const void* x, void** field);
// Releases what a stored item refers to, before the container frees its block.
typedef void (*ft_free_func)(void* stored);
// The bucket of a key, below the table's bucket count.
typedef uint32_t (*ft_hash_func)(const void* key);

int ft_default_node_cmp_func(const void* stored, const void* probe);
uint32_t ft_default_node_size_func(const void* x);
void ft_default_node_copy_func(const void* x, void** field);
void ft_default_node_free_func(void* stored);

// Memory of a container: through the pool's members, or the heap without one.
void* ft_node_alloc(ft_mem_pool* pool, uint32_t size);
void ft_node_release(ft_mem_pool* pool, void* pointer);

// How a container keeps one item (a value or a key) of a node.
struct ft_node_item {
    ft_size_func size_of;
    ft_copy_func copy;
    ft_free_func release;
};

// Stores x into an empty field: a block of size_of(x) when that is not 0, then
// the copy. 0 when the block cannot be had.
int ft_node_item_store(ft_mem_pool* pool, const ft_node_item& item, const void* x, void** field, uint32_t* size);
// Stores x over what the field holds: a new block (after releasing and freeing
// the old one) when x needs more, or none when x keeps its own pointer; else the
// old block is reused without a release.
int ft_node_item_restore(ft_mem_pool* pool, const ft_node_item& item, const void* x, void** field, uint32_t* size);
// Releases the stored item and frees its block.
void ft_node_item_drop(ft_mem_pool* pool, const ft_node_item& item, void** field, uint32_t* size);
// A node holding key through `keys` when they are given (a hash table's), then
// value through `values`; not linked. Null when memory runs out, with nothing
// kept.
ft_node* ft_node_create(ft_mem_pool* pool, const ft_node_item* keys, const void* key, const ft_node_item& values,
                        const void* value);
