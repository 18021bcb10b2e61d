// Which locks the calling thread holds, so that a function whose caller must
// hold a lock can assert it (as SQLite asserts sqlite3_mutex_held).
//
// A lock that such a function needs is taken and given back through this
// header: a kq_mutex or kq_recursive_mutex (std::mutex and
// std::recursive_mutex that note their holder) with std::lock_guard and
// std::unique_lock, or kq_pthread_lock and kq_pthread_unlock for a POSIX
// mutex, which stays the POSIX mutex its users declare. The function then
// says KQ_ASSERT_HELD(lock). A condition variable's wait gives the lock up
// and takes it back: a POSIX mutex waits through kq_pthread_cond_wait or
// kq_pthread_cond_timedwait, a kq_mutex through std::condition_variable_any
// (which lets it go and takes it again through kq_mutex itself).
//
// The record is kept in the debug and sanitizer builds (NDEBUG not defined,
// or KQ_LOCK_ASSERTS, which the sanitizer trees define): each thread lists
// the locks it took through these calls. In the optimised build the calls
// are the bare lock calls and KQ_ASSERT_HELD is nothing.
#pragma once

#include <pthread.h>

#include <ctime>
#include <mutex>
#include <type_traits>

#if !defined(NDEBUG) || defined(KQ_LOCK_ASSERTS)
#define KQ_LOCK_RECORD 1
#else
#define KQ_LOCK_RECORD 0
#endif

namespace kq_lock_record {

// This thread took the lock at this address, or gives it back. Giving back
// a lock the thread did not take through this header, or holding more than
// a few at once, aborts with a line that names the lock's address.
void taken(const void* lock);
void released(const void* lock);
// Whether this thread holds the lock (taken once more than given back).
bool held(const void* lock);
[[noreturn]] void not_held(const char* lock, const char* file, int line, const char* function);

// The lock itself, not its address: a pointer would check the pointer.
template <typename Lock>
const void* key(const Lock& lock)
{
    static_assert(!std::is_pointer<Lock>::value, "KQ_ASSERT_HELD takes the lock, not a pointer to it");
    return &lock;
}

}  // namespace kq_lock_record

// The calling thread must hold `lock` (a kq_mutex, a kq_recursive_mutex or
// a pthread_mutex_t taken through this header).
#if KQ_LOCK_RECORD
#define KQ_ASSERT_HELD(lock)                                                                                     \
    (kq_lock_record::held(kq_lock_record::key(lock))                                                           \
         ? (void)0                                                                                             \
         : kq_lock_record::not_held(#lock, __FILE__, __LINE__, __func__))
#else
#define KQ_ASSERT_HELD(lock) ((void)sizeof(kq_lock_record::key(lock)))
#endif

// Whether this thread holds the lock; false in the optimised build, which
// keeps no record (for the test builds' own checks).
template <typename Lock>
bool kq_lock_held(const Lock& lock)
{
#if KQ_LOCK_RECORD
    return kq_lock_record::held(kq_lock_record::key(lock));
#else
    (void)lock;
    return false;
#endif
}

// A standard mutex that notes its holder. Its constructor is the standard
// one's, so a kq_mutex at file scope is initialised statically as a
// std::mutex is.
template <typename Mutex>
class kq_noted_mutex {
public:
    kq_noted_mutex() = default;
    kq_noted_mutex(const kq_noted_mutex&) = delete;
    kq_noted_mutex& operator=(const kq_noted_mutex&) = delete;

    void lock()
    {
        mutex_.lock();
#if KQ_LOCK_RECORD
        kq_lock_record::taken(this);
#endif
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
#if KQ_LOCK_RECORD
        kq_lock_record::taken(this);
#endif
        return true;
    }
    void unlock()
    {
#if KQ_LOCK_RECORD
        kq_lock_record::released(this);
#endif
        mutex_.unlock();
    }

private:
    Mutex mutex_;
};

using kq_mutex = kq_noted_mutex<std::mutex>;
using kq_recursive_mutex = kq_noted_mutex<std::recursive_mutex>;

// The POSIX calls, with the note; the results are the calls' own.
inline int kq_pthread_lock(pthread_mutex_t* mutex)
{
    const int r = pthread_mutex_lock(mutex);
#if KQ_LOCK_RECORD
    if (r == 0)
        kq_lock_record::taken(mutex);
#endif
    return r;
}

inline int kq_pthread_trylock(pthread_mutex_t* mutex)
{
    const int r = pthread_mutex_trylock(mutex);
#if KQ_LOCK_RECORD
    if (r == 0)
        kq_lock_record::taken(mutex);
#endif
    return r;
}

inline int kq_pthread_unlock(pthread_mutex_t* mutex)
{
#if KQ_LOCK_RECORD
    kq_lock_record::released(mutex);
#endif
    return pthread_mutex_unlock(mutex);
}

// The wait lets the mutex go and takes it back before it returns, also on
// a timeout: the note follows.
inline int kq_pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
#if KQ_LOCK_RECORD
    kq_lock_record::released(mutex);
#endif
    const int r = pthread_cond_wait(condition, mutex);
#if KQ_LOCK_RECORD
    kq_lock_record::taken(mutex);
#endif
    return r;
}

inline int kq_pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline)
{
#if KQ_LOCK_RECORD
    kq_lock_record::released(mutex);
#endif
    const int r = pthread_cond_timedwait(condition, mutex, deadline);
#if KQ_LOCK_RECORD
    kq_lock_record::taken(mutex);
#endif
    return r;
}

// A POSIX mutex held for a scope.
class kq_pthread_guard {
public:
    explicit kq_pthread_guard(pthread_mutex_t& mutex) : mutex_(mutex) { kq_pthread_lock(&mutex_); }
    ~kq_pthread_guard() { kq_pthread_unlock(&mutex_); }
    kq_pthread_guard(const kq_pthread_guard&) = delete;
    kq_pthread_guard& operator=(const kq_pthread_guard&) = delete;

private:
    pthread_mutex_t& mutex_;
};
