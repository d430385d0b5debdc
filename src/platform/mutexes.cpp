// Recursive mutexes.
#include <memory>
#include <mutex>
#include <new>

#include "platform/qzos.h"

// A thread may lock it again while holding it, and must unlock once for each successful lock or
// try-lock.
struct qzosMutex {
  std::recursive_mutex mutex;
};

qzosMutex* qzosCreateMutex() {
  try {
    return std::make_unique<qzosMutex>().release();  // the caller owns it until qzosDeleteMutex
  } catch (const std::bad_alloc&) {
    // A failed allocation becomes null, which callers must rule out before locking.
    return nullptr;
  }
}

void qzosDeleteMutex(qzosMutex* mutex) { std::unique_ptr<qzosMutex> doomed(mutex); }

void qzosLockMutex(qzosMutex* mutex) { mutex->mutex.lock(); }

bool qzosTryLockMutex(qzosMutex* mutex) { return mutex->mutex.try_lock(); }

void qzosUnlockMutex(qzosMutex* mutex) { mutex->mutex.unlock(); }
