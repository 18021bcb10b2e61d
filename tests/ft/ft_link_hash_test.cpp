// The list and the hash table: links in both directions, chains, and values
// and keys kept through copying callbacks, with memory from a pool or the heap.
#include "ft/ft_hash.h"
#include "ft/ft_link.h"
#include "ft/ft_mem_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Values and keys copied as whole strings, the way the caches keep their
// packed candidates; the release only counts, the container frees the blocks.
int releases = 0;

void counted_release(void*)
{
    ++releases;
}

uint32_t string_size(const void* x)
{
    return static_cast<uint32_t>(std::strlen(static_cast<const char*>(x)) + 1);
}
void string_copy(const void* x, void** field)
{
    std::strcpy(static_cast<char*>(*field), static_cast<const char*>(x));
}
int string_cmp(const void* stored, const void* probe)
{
    return std::strcmp(static_cast<const char*>(stored), static_cast<const char*>(probe));
}
// Every key in one bucket, so that the chain is what is tested.
uint32_t one_bucket(const void*)
{
    return 0;
}
uint32_t first_letter(const void* key)
{
    return static_cast<uint32_t>(static_cast<const char*>(key)[0] % 4);
}

const char* text_of(const ft_node* node)
{
    return static_cast<const char*>(node->value);
}

class ContainerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        releases = 0;
        // Blocks large enough for a node on this host, so that the pool serves them.
        if (GetParam())
            pool_ = ft_mem_pool_create(64, 64);
    }
    void TearDown() override
    {
        if (pool_ != nullptr) {
            EXPECT_EQ(pool_->used, 0u) << "everything went back to the pool";
            ft_mem_pool_destroy(pool_);
        }
    }
    ft_mem_pool* pool_ = nullptr;
};

std::vector<std::string> forward(const ft_link* list)
{
    std::vector<std::string> out;
    for (const ft_node* n = list->head; n != nullptr; n = n->next)
        out.push_back(text_of(n));
    return out;
}

std::vector<std::string> backward(const ft_link* list)
{
    std::vector<std::string> out;
    for (const ft_node* n = list->tail; n != nullptr; n = n->prev)
        out.push_back(text_of(n));
    return out;
}

using Texts = std::vector<std::string>;

TEST_P(ContainerTest, ListKeepsBothDirectionsThroughAppendsInsertsAndDeletes)
{
    ft_link* list = ft_link_create(string_cmp, string_size, string_copy, counted_release, pool_);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ft_link_append_node(list, nullptr, "1"), 1);
    EXPECT_EQ(ft_link_append_node(list, nullptr, "2"), 1);
    EXPECT_EQ(ft_link_append_node(list, nullptr, "3"), 1);
    EXPECT_EQ(forward(list), (Texts{"1", "2", "3"}));
    EXPECT_EQ(backward(list), (Texts{"3", "2", "1"}));
    if (pool_ != nullptr) {
        EXPECT_GT(pool_->used, 3u);
    }

    ft_node* middle = ft_link_find(list, "2");
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(ft_link_delete_node(list, middle), 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(list->head->next, list->tail);
    EXPECT_EQ(list->tail->prev, list->head);
    EXPECT_EQ(list->count, 2);

    ft_link_insert_node(list, nullptr, "0");
    ft_link_insert_node(list, list->tail, "2");
    ft_link_append_node(list, list->head, "0.5");
    EXPECT_EQ(forward(list), (Texts{"0", "0.5", "1", "2", "3"}));
    EXPECT_EQ(backward(list), (Texts{"3", "2", "1", "0.5", "0"}));
    EXPECT_EQ(list->count, 5);

    // Deleting the ends moves head and tail.
    ft_link_delete_node(list, list->head);
    ft_link_delete_node(list, list->tail);
    EXPECT_EQ(forward(list), (Texts{"0.5", "1", "2"}));
    EXPECT_EQ(list->head->prev, nullptr);
    EXPECT_EQ(list->tail->next, nullptr);
    EXPECT_EQ(ft_link_find(list, "3"), nullptr);

    // An update that fits reuses the block without a release; a larger one
    // releases the old value and takes a new block.
    releases = 0;
    ft_node* one = ft_link_find(list, "1");
    void* block = one->value;
    EXPECT_EQ(ft_link_update_node(list, one, "9"), 1);
    EXPECT_EQ(one->value, block);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(ft_link_update_node(list, one, "nine"), 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(one->value_size, 5u);
    EXPECT_STREQ(text_of(one), "nine");
    EXPECT_EQ(forward(list), (Texts{"0.5", "nine", "2"}));

    ft_link_destroy(list);
}

TEST_P(ContainerTest, ListDefaultsKeepPointersAndMatchByIdentity)
{
    ft_link* list = ft_link_create(nullptr, nullptr, nullptr, nullptr, pool_);
    char a[] = "same", b[] = "same";
    ft_link_append_node(list, nullptr, a);
    EXPECT_EQ(list->head->value, a);
    EXPECT_EQ(list->head->value_size, 0u);
    EXPECT_EQ(ft_link_find(list, b), nullptr);
    EXPECT_EQ(ft_link_find(list, a), list->head);
    ft_link_clear(list);
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->count, 0);
    ft_link_destroy(list);
}

TEST_P(ContainerTest, HashKeepsCopiesOfKeysAndValuesAlongItsChains)
{
    ft_hash* table = ft_hash_create(1, one_bucket, string_cmp, string_size, string_copy, counted_release, string_size,
                                    string_copy, nullptr, pool_);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->buckets, reinterpret_cast<ft_node**>(table + 1));
    char key[8];
    for (const char* k : {"a", "b", "c"}) {
        std::strcpy(key, k);
        EXPECT_EQ(ft_hash_set(table, key, k), 1);
    }
    std::strcpy(key, "zz");  // the stored keys are copies
    // New keys go to the front of their chain.
    EXPECT_STREQ(static_cast<const char*>(table->buckets[0]->key), "c");
    EXPECT_STREQ(text_of(ft_hash_get(table, "a")), "a");

    // Setting a key again stores both again: the key into its own block, the
    // longer value into a new one after a release of the old.
    ft_node* b = ft_hash_get(table, "b");
    void* b_key = b->key;
    EXPECT_EQ(ft_hash_set(table, "b", "bee"), 1);
    EXPECT_EQ(ft_hash_get(table, "b"), b);
    EXPECT_EQ(b->key, b_key);
    EXPECT_STREQ(text_of(b), "bee");
    EXPECT_EQ(releases, 1);

    // Deleting the middle, the first and the last of a chain.
    EXPECT_EQ(ft_hash_del(table, "b"), 1);
    EXPECT_EQ(ft_hash_del(table, "b"), 0);
    EXPECT_EQ(ft_hash_del(table, "c"), 1);
    EXPECT_EQ(table->buckets[0], ft_hash_get(table, "a"));
    EXPECT_EQ(table->buckets[0]->prev, nullptr);
    EXPECT_EQ(table->buckets[0]->next, nullptr);
    EXPECT_EQ(ft_hash_del(table, "a"), 1);
    EXPECT_EQ(table->buckets[0], nullptr);
    // The value set again released the old one; each delete one more.
    EXPECT_EQ(releases, 4);
    ft_hash_destroy(table);
}

// Values kept by their pointer that the table owns, as the Japanese caches
// keep their candidate lists: the release destroys the list.
int lists_destroyed = 0;

void destroy_owned_list(void* list)
{
    ++lists_destroyed;
    ft_link_destroy(static_cast<ft_link*>(list));
}

TEST_P(ContainerTest, HashSetAgainReleasesTheValueItReplaces)
{
    lists_destroyed = 0;
    ft_hash* table = ft_hash_create(1, one_bucket, string_cmp, nullptr, nullptr, destroy_owned_list, string_size,
                                    string_copy, nullptr, pool_);
    ASSERT_NE(table, nullptr);
    auto filled_list = [this](const char* text) {
        ft_link* list = ft_link_create(string_cmp, string_size, string_copy, nullptr, pool_);
        ft_link_append_node(list, nullptr, text);
        return list;
    };
    ft_link* first = filled_list("first");
    ft_link* second = filled_list("second");
    ASSERT_EQ(ft_hash_set(table, "key", first), 1);
    // The table owns what it holds: the list it no longer holds is destroyed
    // (else it leaks, on the heap or in the pool).
    ASSERT_EQ(ft_hash_set(table, "key", second), 1);
    EXPECT_EQ(lists_destroyed, 1);
    EXPECT_EQ(ft_hash_get(table, "key")->value, second);
    // The same list set again is kept as it is.
    ASSERT_EQ(ft_hash_set(table, "key", second), 1);
    EXPECT_EQ(lists_destroyed, 1);
    EXPECT_STREQ(text_of(static_cast<ft_link*>(ft_hash_get(table, "key")->value)->head), "second");
    ft_hash_destroy(table);
    EXPECT_EQ(lists_destroyed, 2);
}

TEST_P(ContainerTest, HashClearReleasesEveryNodeOfEveryBucket)
{
    ft_hash* table = ft_hash_create(4, first_letter, string_cmp, string_size, string_copy, counted_release, string_size,
                                    string_copy, nullptr, pool_);
    const char* keys[] = {"apple", "banana", "cherry", "date", "elder", "fig"};
    for (const char* k : keys)
        ft_hash_set(table, k, k);
    for (const char* k : keys)
        EXPECT_STREQ(text_of(ft_hash_get(table, k)), k);
    ft_hash_clear(table);
    EXPECT_EQ(releases, 6);
    for (uint32_t i = 0; i < table->bucket_count; ++i)
        EXPECT_EQ(table->buckets[i], nullptr);
    EXPECT_EQ(ft_hash_get(table, "fig"), nullptr);
    ft_hash_set(table, "fig", "fig");
    ft_hash_destroy(table);
    EXPECT_EQ(releases, 7);
}

TEST_P(ContainerTest, HashDefaultsMatchKeysByPointerOnly)
{
    ft_hash* table = ft_hash_create(2, one_bucket, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pool_);
    char a[] = "key", b[] = "key";
    int value = 5;
    ft_hash_set(table, a, &value);
    EXPECT_EQ(ft_hash_get(table, b), nullptr);
    ASSERT_NE(ft_hash_get(table, a), nullptr);
    EXPECT_EQ(ft_hash_get(table, a)->value, &value);
    EXPECT_EQ(ft_hash_get(table, a)->key, a);
    ft_hash_destroy(table);
}

uint32_t past_the_buckets(const void*)
{
    return 2;
}

TEST_P(ContainerTest, HashRefusesABucketPastItsArray)
{
    // The table does not reduce the hash; an index past the array is no bucket.
    ft_hash* table = ft_hash_create(2, past_the_buckets, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    pool_);
    int value = 1;
    EXPECT_EQ(ft_hash_set(table, &value, &value), 0);
    EXPECT_EQ(ft_hash_get(table, &value), nullptr);
    EXPECT_EQ(ft_hash_del(table, &value), 0);
    ft_hash_destroy(table);
    EXPECT_EQ(ft_hash_create(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pool_), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Memory, ContainerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pool" : "Heap"; });

}  // namespace
