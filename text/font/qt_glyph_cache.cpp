/*
 * Caches glyphs so that a repeated request for the same image type and glyph index needs no second
 * load. A lookup hashes the key and moves a hit to the front of the recency list; on a miss it
 * loads the glyph at the right size and links a new node into a bucket chain and the list. Small
 * bitmaps and glyph images share the table, the list and the byte limit. Each successful lookup
 * raises a reference count that the caller must lower again, and flushing for space passes over
 * held nodes.
 */
#include "text/font/qt_glyph_cache.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "text/font/qt_glyph_style.h"
#include "text/font/qt_memory.h"

// One cached glyph, linked into a bucket chain and the recency list at once. The key, the glyph
// index and the image flag choose the bucket, so they must not change while the node is linked, or
// free_node would search the wrong chain.
struct qt_cache_node {
    qt_cache_node* hash_next;
    qt_cache_node* lru_prev;  // towards the most recently used
    qt_cache_node* lru_next;
    qt_image_type key;
    FT_UInt gindex;
    bool image;  // image entry, else small bitmap
    // Lookups not yet released. Flushing for space skips the node while this is above zero;
    // removing a font or ending the cache does not check it.
    int ref_count;
    int life_cycle;
    // Bytes charged against the limit, fixed at insertion so that freeing subtracts exactly what
    // was added.
    long weight;
    qt_sbit sbit;
    FT_Glyph glyph;
};

namespace {

constexpr unsigned kBuckets = 1024;

// The cache's own record: the hash table, the byte limit and the weight of
// the nodes held, the recency list the evictions walk from its tail, and how
// many nodes the table holds.
struct cache_record {
    // Null until the cache is started and again after it ends; lookups then fail instead of
    // searching.
    qt_cache_node** buckets = nullptr;
    long limit = 0;
    long weight = 0;
    qt_cache_node* head = nullptr;  // most recently used
    qt_cache_node* tail = nullptr;
    int node_count = 0;
};
cache_record cache;

bool same_key(const qt_cache_node* n, const qt_image_type* t, FT_UInt gindex, bool image)
{
    return n->gindex == gindex && n->image == image && n->key.font == t->font && n->key.width == t->width &&
           n->key.height == t->height && n->key.flags == t->flags && n->key.style == t->style &&
           n->key.style2 == t->style2;
}

// Mixes the same fields that same_key compares, so equal keys reach the same chain. The last shift
// folds higher bits into the low ten, which are the ones the modulo by 1024 keeps.
unsigned bucket_of(const qt_image_type* t, FT_UInt gindex, bool image)
{
    uintptr_t h = reinterpret_cast<uintptr_t>(t->font) >> 4;
    for (unsigned word : {static_cast<unsigned>(t->width), static_cast<unsigned>(t->height),
                          static_cast<unsigned>(t->flags), t->style, t->style2, gindex, image ? 1u : 0u})
        h = h * 31 + word;
    return static_cast<unsigned>(h ^ (h >> 15)) % kBuckets;
}

// A missing neighbour means the node stood at that end of the list, so the head or tail is moved
// in place of the neighbour's link.
void lru_unlink(qt_cache_node* n)
{
    (n->lru_prev ? n->lru_prev->lru_next : cache.head) = n->lru_next;
    (n->lru_next ? n->lru_next->lru_prev : cache.tail) = n->lru_prev;
    n->lru_prev = n->lru_next = nullptr;
}

// In an empty list the node becomes the tail as well as the head.
void lru_push_front(qt_cache_node* n)
{
    n->lru_prev = nullptr;
    n->lru_next = cache.head;
    (cache.head ? cache.head->lru_prev : cache.tail) = n;
    cache.head = n;
}

// Estimates the memory behind a glyph. A bitmap with a pitch of 12 and 10 rows adds 120 bytes to
// its record; an outline adds a vector and a tag byte per point and a short per contour.
long glyph_weight(FT_Glyph glyph)
{
    if (glyph->format == FT_GLYPH_FORMAT_BITMAP) {
        auto* b = reinterpret_cast<FT_BitmapGlyph>(glyph);
        int pitch = b->bitmap.pitch < 0 ? -b->bitmap.pitch : b->bitmap.pitch;
        return static_cast<long>(sizeof(FT_BitmapGlyphRec)) + static_cast<long>(pitch) * b->bitmap.rows;
    }
    if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        auto* o = reinterpret_cast<FT_OutlineGlyph>(glyph);
        return static_cast<long>(sizeof(FT_OutlineGlyphRec)) +
               o->outline.n_points * static_cast<long>(sizeof(FT_Vector) + 1) +
               o->outline.n_contours * static_cast<long>(sizeof(short));
    }
    return static_cast<long>(sizeof(FT_GlyphRec));
}

// Does not look at ref_count, so a caller that must respect holders has to check it first.
void free_node(qt_cache_node* n)
{
    unsigned b = bucket_of(&n->key, n->gindex, n->image);
    // Walks the links rather than the nodes, so the first node of a chain is taken out in the same
    // way as a later one.
    for (qt_cache_node** link = &cache.buckets[b]; *link != nullptr; link = &(*link)->hash_next) {
        if (*link == n) {
            *link = n->hash_next;
            break;
        }
    }
    lru_unlink(n);
    cache.weight -= n->weight;
    cache.node_count--;
    if (n->glyph != nullptr)
        FT_Done_Glyph(n->glyph);
    ft_free(nullptr, n->sbit.buffer);
    ft_free(nullptr, n);
}

// Flushes unused entries from the old end until the weight fits; `keep`
// (a new entry) stays whatever it weighs.
void flush_to_limit(const qt_cache_node* keep)
{
    qt_cache_node* n = cache.tail;
    while (n != nullptr && cache.weight > cache.limit) {
        // Read before the node may be freed, because its links go with it.
        qt_cache_node* newer = n->lru_prev;
        if (n != keep && n->ref_count == 0)
            free_node(n);
        n = newer;
    }
}

qt_cache_node* find(const qt_image_type* type, FT_UInt gindex, bool image)
{
    if (cache.buckets == nullptr)
        return nullptr;
    for (qt_cache_node* n = cache.buckets[bucket_of(type, gindex, image)]; n != nullptr; n = n->hash_next)
        if (same_key(n, type, gindex, image))
            return n;
    return nullptr;
}

// The face at the type's size, made current for loading.
FT_Error lookup_face(const qt_image_type* type, FT_Face* face)
{
    FTC_ScalerRec scaler{};
    scaler.face_id = type->font;
    scaler.width = static_cast<FT_UInt>(type->width);
    scaler.height = static_cast<FT_UInt>(type->height);
    // Makes the cache manager take width and height as whole pixels instead of point sizes.
    scaler.pixel = 1;
    FT_Size size = nullptr;
    FT_Error error = FTC_Manager_LookupSize(cache_manager, &scaler, &size);
    if (error != FT_Err_Ok)
        return error;
    *face = size->face;
    return FT_Err_Ok;
}

bool fits_char(long v) { return v >= -128 && v <= 127; }

// Copies a rendered slot into the entry when it fits the small fields.
FT_Error fill_sbit(FT_GlyphSlot slot, qt_sbit* sbit)
{
    const FT_Bitmap& bitmap = slot->bitmap;
    // Rounds the 26.6 advance to whole pixels: 100 units, about 1.56 pixels, become (100 + 32) >>
    // 6 = 2.
    long xadvance = (slot->advance.x + 32) >> 6;
    long yadvance = (slot->advance.y + 32) >> 6;
    // Returning success without a buffer lets the entry be cached, so the same oversized glyph is
    // not rendered again on the next request. A pitch of 128 is already refused here, although its
    // field is a short.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || bitmap.rows > 255 || bitmap.width > 255 ||
        !fits_char(bitmap.pitch) || !fits_char(slot->bitmap_left) || !fits_char(slot->bitmap_top) ||
        !fits_char(xadvance) || !fits_char(yadvance))
        return FT_Err_Ok;
    long bytes = static_cast<long>(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch) * bitmap.rows;
    if (bytes > 0) {
        sbit->buffer = static_cast<FT_Byte*>(ft_alloc(nullptr, bytes));
        if (sbit->buffer == nullptr)
            return FT_Err_Out_Of_Memory;
        std::memcpy(sbit->buffer, bitmap.buffer, bytes);
    } else {
        // An empty glyph (a space) has no pixels but keeps its advance.
        sbit->buffer = nullptr;
    }
    sbit->width = static_cast<FT_Byte>(bitmap.width);
    sbit->height = static_cast<FT_Byte>(bitmap.rows);
    sbit->left = static_cast<FT_Char>(slot->bitmap_left);
    sbit->top = static_cast<FT_Char>(slot->bitmap_top);
    sbit->format = bitmap.pixel_mode;
    sbit->max_grays = static_cast<FT_Byte>(bitmap.num_grays - 1);
    sbit->pitch = static_cast<FT_Short>(bitmap.pitch);
    sbit->xadvance = static_cast<FT_Char>(xadvance);
    sbit->yadvance = static_cast<FT_Char>(yadvance);
    return FT_Err_Ok;
}

// Loads a glyph and links it as the most recently used entry. The loader is given the key's flags
// but not its style words; it takes the style from qt_Attribute and the other globals, so these
// must agree with the key when a lookup misses.
FT_Error insert(const qt_image_type* type, FT_UInt gindex, bool image, qt_cache_node** out)
{
    // Loading first: an allocation it cannot get shrinks the cache, and the
    // new entry must not be linked while that happens.
    FT_Face face = nullptr;
    FT_Error error = lookup_face(type, &face);
    if (error != FT_Err_Ok)
        return error;
    qt_sbit sbit{};
    FT_Glyph glyph = nullptr;
    if (image) {
        error = qt_Load_Glyph(face, gindex, type->flags);
        if (error == FT_Err_Ok)
            error = FT_Get_Glyph(face->glyph, &glyph);
        if (error != FT_Err_Ok)
            return error;
    } else {
        error = qt_Load_Glyph(face, gindex, type->flags | FT_LOAD_RENDER);
        // A glyph that cannot be rendered small is remembered as such and
        // drawn from the image cache, which reports the error.
        if (error == FT_Err_Ok)
            error = fill_sbit(face->glyph, &sbit);
        // A shortage of memory may pass, so it is reported and not remembered as a property of the
        // glyph.
        if (error == FT_Err_Out_Of_Memory)
            return error;
        if (error != FT_Err_Ok)
            sbit = qt_sbit{};
    }
    auto* n = static_cast<qt_cache_node*>(ft_alloc(nullptr, sizeof(qt_cache_node)));
    if (n == nullptr) {
        if (glyph != nullptr)
            FT_Done_Glyph(glyph);
        ft_free(nullptr, sbit.buffer);
        return FT_Err_Out_Of_Memory;
    }
    n->key = *type;
    n->gindex = gindex;
    n->image = image;
    n->ref_count = 0;
    n->life_cycle = qt_CacheLiftCycle;
    n->sbit = sbit;
    n->glyph = glyph;
    n->weight = static_cast<long>(sizeof(qt_cache_node));
    if (image)
        n->weight += glyph_weight(glyph);
    else if (sbit.buffer != nullptr)
        n->weight += static_cast<long>(sbit.pitch < 0 ? -sbit.pitch : sbit.pitch) * sbit.height;
    unsigned b = bucket_of(type, gindex, image);
    n->hash_next = cache.buckets[b];
    cache.buckets[b] = n;
    lru_push_front(n);
    cache.weight += n->weight;
    cache.node_count++;
    qt_CacheManager = cache_manager;
    // The new node's count is still zero, so it is named as the one to keep; otherwise a glyph
    // heavier than the whole limit would be freed before lookup could return it.
    if (cache.weight >= cache.limit)
        flush_to_limit(n);
    *out = n;
    return FT_Err_Ok;
}

FT_Error lookup(const qt_image_type* type, FT_UInt gindex, bool image, qt_cache_node** node)
{
    *node = nullptr;
    if (cache.buckets == nullptr || cache_manager == nullptr)
        return FT_Err_Invalid_Cache_Handle;
    qt_cache_node* n = find(type, gindex, image);
    if (n != nullptr) {
        // Moves the hit to the front, away from the tail where flushing starts.
        lru_unlink(n);
        lru_push_front(n);
    } else {
        FT_Error error = insert(type, gindex, image, &n);
        if (error != FT_Err_Ok)
            return error;
    }
    n->ref_count++;
    *node = n;
    return FT_Err_Ok;
}

}  // namespace

void qt_glyph_cache_init(long budget)
{
    cache.buckets = static_cast<qt_cache_node**>(ft_alloc(nullptr, sizeof(qt_cache_node*) * kBuckets));
    cache.head = cache.tail = nullptr;
    cache.limit = budget;
    cache.weight = 0;
    cache.node_count = 0;
}

// Frees held entries too, so nodes and glyphs from earlier lookups are invalid afterwards.
void qt_glyph_cache_done()
{
    while (cache.tail != nullptr)
        free_node(cache.tail);
    ft_free(nullptr, cache.buckets);
    cache.buckets = nullptr;
    cache.limit = 0;
}

// The returned record lies inside the node, so it lives as long as the node does. On failure both
// outputs are null.
FT_Error qt_SBitCache_Lookup(const qt_image_type* type, FT_UInt gindex, qt_sbit** sbit, qt_cache_node** node)
{
    FT_Error error = lookup(type, gindex, false, node);
    *sbit = error == FT_Err_Ok ? &(*node)->sbit : nullptr;
    return error;
}

FT_Error qt_ImageCache_Lookup(const qt_image_type* type, FT_UInt gindex, FT_Glyph* glyph, qt_cache_node** node)
{
    FT_Error error = lookup(type, gindex, true, node);
    *glyph = error == FT_Err_Ok ? (*node)->glyph : nullptr;
    return error;
}

// Nothing is freed when the count reaches zero; the node stays available for later hits until it
// is flushed.
void qt_glyph_cache_release(qt_cache_node* node)
{
    if (node != nullptr && node->ref_count > 0)
        node->ref_count--;
}

long qt_glyph_cache_limit() { return cache.limit; }

// Does not flush by itself: an excess stays until the next insertion or a compress call.
void qt_glyph_cache_set_limit(long new_limit) { cache.limit = new_limit < 0 ? 0 : new_limit; }

void qt_glyph_cache_compress() { flush_to_limit(nullptr); }

// Ignores the limit and frees at most one node, so a caller short of memory can repeat it until it
// returns 0.
int qt_glyph_cache_flush_oldest()
{
    for (qt_cache_node* n = cache.tail; n != nullptr; n = n->lru_prev) {
        if (n->ref_count == 0) {
            free_node(n);
            return 1;
        }
    }
    return 0;
}

long qt_glyph_cache_weight() { return cache.weight; }

int qt_glyph_cache_nodes() { return cache.node_count; }

// The font's address is part of the key, so entries left behind could match another font placed at
// the same address. Held entries go as well.
void qt_glyph_cache_remove_font(const qt_font_entry* font)
{
    qt_cache_node* n = cache.head;
    while (n != nullptr) {
        qt_cache_node* next = n->lru_next;
        if (n->key.font == font)
            free_node(n);
        n = next;
    }
}
