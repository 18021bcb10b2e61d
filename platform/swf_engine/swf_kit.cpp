/*
 * Routes a decode's allocations to the callbacks in its parser context; without a context or
 * callback, allocation gives null and freeing does nothing.
 */
#include "platform/swf_engine/swf_kit.h"

void* s3a_knlMalloc(void* kit, int size)
{
    auto* context = static_cast<s3a_parser_context*>(kit);
    if (context == nullptr || context->allocate == nullptr || size <= 0)
        return nullptr;
    return context->allocate(context->heap, static_cast<size_t>(size));
}

void s3a_knlFree(void* kit, void* block)
{
    auto* context = static_cast<s3a_parser_context*>(kit);
    if (context != nullptr && context->release != nullptr && block != nullptr)
        context->release(context->heap, block);
}
