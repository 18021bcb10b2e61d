// A doubly linked list whose values are kept through caller callbacks (null
// ones take the defaults), with its memory from a pool or the heap.
#pragma once

#include "ft/ft_node.h"

struct ft_link {
    ft_node* head;
    ft_node* tail;
    int count;
    ft_cmp_func cmp;
    ft_size_func size_of;
    ft_copy_func copy;
    ft_free_func release;
    ft_mem_pool* pool;  // may be null
};

ft_link* ft_link_create(ft_cmp_func cmp, ft_size_func size_of, ft_copy_func copy, ft_free_func release,
                        ft_mem_pool* pool);
// A node holding value, not linked; null when memory runs out.
ft_node* ft_link_create_node(ft_link* list, const void* value);
// After `after`, or at the end when it is null. 1, or 0 when memory runs out.
int ft_link_append_node(ft_link* list, ft_node* after, const void* value);
// Before `before`, or at the front when it is null. 1, or 0 when memory runs out.
int ft_link_insert_node(ft_link* list, ft_node* before, const void* value);
// The first node from the head whose value matches the key.
ft_node* ft_link_find(ft_link* list, const void* key);
int ft_link_update_node(ft_link* list, ft_node* node, const void* value);
int ft_link_delete_node(ft_link* list, ft_node* node);
void ft_link_clear(ft_link* list);
void ft_link_destroy(ft_link* list);
