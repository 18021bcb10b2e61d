/*
 * Keeps a doubly linked list in which head, tail and count change together on linking, deleting
 * and clearing. Adding creates the node with its value first and links it only when that worked,
 * so running out of memory leaves the list as it was. Values are stored, replaced and dropped
 * through the ft_node functions with the list's own callbacks. Node, value block and list header
 * all come from the list's pool, which must therefore outlive the list.
 */
#include "ft/ft_link.h"

#include <cstring>

namespace {

ft_node_item value_item(const ft_link* list)
{
    return ft_node_item{.size_of = list->size_of, .copy = list->copy, .release = list->release};
}

// Links a new node between prev and next (either may be null at an end).
void link_between(ft_link* list, ft_node* node, ft_node* prev, ft_node* next)
{
    node->prev = prev;
    node->next = next;
    if (prev != nullptr)
        prev->next = node;
    else
        list->head = node;
    if (next != nullptr)
        next->prev = node;
    else
        list->tail = node;
    list->count++;
}

// Does not unlink: the callers take the node out or reset the list themselves. The value goes
// first, since its pointer and size are held in the node.
void free_node(ft_link* list, ft_node* node)
{
    ft_node_item item = value_item(list);
    ft_node_item_drop(list->pool, item, &node->value, &node->value_size);
    ft_node_release(list->pool, node);
}

}  // namespace

ft_link* ft_link_create(ft_cmp_func cmp, ft_size_func size_of, ft_copy_func copy, ft_free_func release,
                        ft_mem_pool* pool)
{
    ft_link* list = static_cast<ft_link*>(ft_node_alloc(pool, sizeof(ft_link)));
    if (list == nullptr)
        return nullptr;
    // Also makes the list empty: null head and tail, count 0.
    std::memset(list, 0, sizeof(*list));
    list->cmp = cmp != nullptr ? cmp : ft_default_node_cmp_func;
    list->size_of = size_of != nullptr ? size_of : ft_default_node_size_func;
    list->copy = copy != nullptr ? copy : ft_default_node_copy_func;
    list->release = release != nullptr ? release : ft_default_node_free_func;
    list->pool = pool;
    return list;
}

ft_node* ft_link_create_node(ft_link* list, const void* value)
{
    // List nodes have no key, so the key callbacks and the key are null.
    return ft_node_create(list->pool, nullptr, nullptr, value_item(list), value);
}

int ft_link_append_node(ft_link* list, ft_node* after, const void* value)
{
    ft_node* node = ft_link_create_node(list, value);
    if (node == nullptr)
        return 0;
    // In an empty list the tail is null too, so the node gets no neighbours and becomes both head
    // and tail.
    ft_node* prev = after != nullptr ? after : list->tail;
    link_between(list, node, prev, prev != nullptr ? prev->next : nullptr);
    return 1;
}

int ft_link_insert_node(ft_link* list, ft_node* before, const void* value)
{
    ft_node* node = ft_link_create_node(list, value);
    if (node == nullptr)
        return 0;
    ft_node* next = before != nullptr ? before : list->head;
    link_between(list, node, next != nullptr ? next->prev : nullptr, next);
    return 1;
}

ft_node* ft_link_find(ft_link* list, const void* key)
{
    // The stored value is passed first and the key second. With the default comparison just the
    // identical pointer matches.
    for (ft_node* node = list->head; node != nullptr; node = node->next)
        if (list->cmp(node->value, key) == 0)
            return node;
    return nullptr;
}

int ft_link_update_node(ft_link* list, ft_node* node, const void* value)
{
    // On 0 the old value has already been dropped: the node stays linked, with a null value of
    // size 0.
    return ft_node_item_restore(list->pool, value_item(list), value, &node->value, &node->value_size);
}

int ft_link_delete_node(ft_link* list, ft_node* node)
{
    if (node == nullptr)
        return 0;
    // The node must belong to this list, which is not checked: a node without a neighbour on one
    // side is taken for this list's end.
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    list->count--;
    free_node(list, node);
    return 1;
}

void ft_link_clear(ft_link* list)
{
    ft_node* node = list->head;
    while (node != nullptr) {
        // Read before the node is freed, as its links are gone afterwards.
        ft_node* next = node->next;
        free_node(list, node);
        node = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

void ft_link_destroy(ft_link* list)
{
    if (list == nullptr)
        return;
    ft_link_clear(list);
    ft_node_release(list->pool, list);
}
