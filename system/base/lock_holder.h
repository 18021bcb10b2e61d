// Which locks the calling thread holds, so that a function whose caller must
// hold a lock can assert it (as SQLite asserts sqlite3_mutex_held).
//
// Every lock of the player is taken and given back through this header: a
// kq_mutex, kq_recursive_mutex, kq_timed_mutex or kq_shared_mutex (the
// standard mutexes, noting their holder) with std::lock_guard,
// std::unique_lock and std::shared_lock, or kq_pthread_lock,
// kq_pthread_unlock and kq_pthread_guard for a POSIX mutex, which stays the
// POSIX mutex its users declare. A function that needs its caller's lock
// says KQ_ASSERT_HELD(lock). A condition variable's wait gives the lock up
// and takes it back: a POSIX mutex waits through kq_pthread_cond_wait or
// kq_pthread_cond_timedwait, a kq_mutex through kq_condition_variable (or
// std::condition_variable_any, which lets it go and takes it again through
// kq_mutex itself, at the cost of a lock of its own).
//
// The record is kept in the debug and sanitizer builds (NDEBUG not defined,
// or KQ_LOCK_ASSERTS, which the sanitizer trees define): each thread lists
// the locks it took through these calls. In the optimised build the calls
// are the bare lock calls and KQ_ASSERT_HELD is nothing.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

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

class kq_condition_variable;

// A standard mutex that notes its holder. Its constructor is the standard
// one's, so a kq_mutex at file scope is initialised statically as a
// std::mutex is. The timed and shared calls exist for the mutexes that have
// them; a shared holder is a holder for KQ_ASSERT_HELD.
template <typename Mutex>
class kq_noted_mutex {
public:
    kq_noted_mutex() = default;
    kq_noted_mutex(const kq_noted_mutex&) = delete;
    kq_noted_mutex& operator=(const kq_noted_mutex&) = delete;

    void lock()
    {
        mutex_.lock();
        note_taken(true);
    }
    bool try_lock() { return note_taken(mutex_.try_lock()); }
    void unlock()
    {
        note_released();
        mutex_.unlock();
    }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& time)
    {
        return note_taken(mutex_.try_lock_for(time));
    }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        return note_taken(mutex_.try_lock_until(deadline));
    }

    void lock_shared()
    {
        mutex_.lock_shared();
        note_taken(true);
    }
    bool try_lock_shared() { return note_taken(mutex_.try_lock_shared()); }
    void unlock_shared()
    {
        note_released();
        mutex_.unlock_shared();
    }

private:
    friend class kq_condition_variable;
    // The record's note of a taking that succeeded, and of a giving back.
    bool note_taken(bool taken)
    {
#if KQ_LOCK_RECORD
        if (taken)
            kq_lock_record::taken(this);
#endif
        return taken;
    }
    void note_released()
    {
#if KQ_LOCK_RECORD
        kq_lock_record::released(this);
#endif
    }
    Mutex mutex_;
};

using kq_mutex = kq_noted_mutex<std::mutex>;
using kq_recursive_mutex = kq_noted_mutex<std::recursive_mutex>;
using kq_timed_mutex = kq_noted_mutex<std::timed_mutex>;
using kq_shared_mutex = kq_noted_mutex<std::shared_mutex>;

// A condition variable for a kq_mutex held by a std::unique_lock: a
// std::condition_variable on the std::mutex inside, so that the optimised
// build waits as on a std::mutex. The note follows the wait: the lock is let
// go while the wait sleeps and held again when it returns, also on a timeout,
// and while a predicate runs.
class kq_condition_variable {
public:
    kq_condition_variable() = default;
    kq_condition_variable(const kq_condition_variable&) = delete;
    kq_condition_variable& operator=(const kq_condition_variable&) = delete;

    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

    void wait(std::unique_lock<kq_mutex>& lock)
    {
        lent inner(lock);
        condition_.wait(inner.lock);
    }
    template <typename Rep, typename Period>
    std::cv_status wait_for(std::unique_lock<kq_mutex>& lock, const std::chrono::duration<Rep, Period>& time)
    {
        lent inner(lock);
        return condition_.wait_for(inner.lock, time);
    }
    template <typename Clock, typename Duration>
    std::cv_status wait_until(std::unique_lock<kq_mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        lent inner(lock);
        return condition_.wait_until(inner.lock, deadline);
    }

    // As std::condition_variable's: the predicate is asked with the lock held.
    template <typename Predicate>
    void wait(std::unique_lock<kq_mutex>& lock, Predicate ready)
    {
        while (!ready())
            wait(lock);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(std::unique_lock<kq_mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                    Predicate ready)
    {
        while (!ready())
            if (wait_until(lock, deadline) == std::cv_status::timeout)
                return ready();
        return true;
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(std::unique_lock<kq_mutex>& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready)
    {
        using steady = std::chrono::steady_clock;
        return wait_until(lock, steady::now() + std::chrono::ceil<steady::duration>(time), std::move(ready));
    }

private:
    // The caller's lock, lent to the standard wait as the std::mutex inside.
    struct lent {
        explicit lent(std::unique_lock<kq_mutex>& held) : owner(*held.mutex()), lock(owner.mutex_, std::adopt_lock)
        {
#if KQ_LOCK_RECORD
            kq_lock_record::released(&owner);
#endif
        }
        ~lent()
        {
            lock.release();
#if KQ_LOCK_RECORD
            kq_lock_record::taken(&owner);
#endif
        }
        lent(const lent&) = delete;
        lent& operator=(const lent&) = delete;

        kq_mutex& owner;
        std::unique_lock<std::mutex> lock;
    };

    std::condition_variable condition_;
};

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
