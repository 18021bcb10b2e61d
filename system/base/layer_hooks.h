// Calls up into a higher layer. A lower layer never calls a higher one by
// name: its header declares a record of function pointers, the layer above
// fills it at start-up (before any thread of the lower layer runs), and the
// lower layer calls through it. An entry left empty is a no-op with one error
// line, never a crash; a value it would have returned reads as zero.
#pragma once

#include <type_traits>
#include <utility>

// "[<caller>] ERROR - <record>.<entry> is not registered\n".
void kq_hook_missing(const char* caller, const char* record, const char* entry);

namespace kq_hooks_detail {

template <typename Fn, typename... Args>
auto call(const char* caller, const char* record, const char* entry, Fn fn, Args&&... args)
    -> decltype(fn(std::forward<Args>(args)...))
{
    using Result = decltype(fn(std::forward<Args>(args)...));
    if (fn != nullptr)
        return fn(std::forward<Args>(args)...);
    kq_hook_missing(caller, record, entry);
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

}  // namespace kq_hooks_detail

// KQ_UPCALL(hooks, SCN_POWER_shutdown, args...) calls hooks.SCN_POWER_shutdown,
// where hooks is a record (not a pointer) of the calling module.
#define KQ_UPCALL(hooks, entry, ...) \
    kq_hooks_detail::call(__func__, #hooks, #entry, (hooks).entry, ##__VA_ARGS__)
