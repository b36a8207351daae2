// Threads: the loops that share work among threads, with or without OpenMP, and the
// exceptions thrown inside them carried out to the caller.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#define TESMAR_PRAGMA(x) _Pragma(#x)
#define TESMAR_OMP(x) TESMAR_PRAGMA(omp x)
#else
#define TESMAR_OMP(x)
#endif

namespace tesmar {

// The processors this process may use.
int hardwareThreads();

// Keeps the first exception thrown by any thread of a parallel region, so that it
// reaches the caller once the region has ended (an exception must not leave an
// OpenMP region). Every thread stops taking new work once one has failed.
class ExceptionTrap {
public:
    template <class Fn>
    void run(Fn&& fn) noexcept {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            fn();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

}  // namespace tesmar
