// Real-time priority for the threads that feed the audio device.
#include <pthread.h>
#include <sched.h>

#include <algorithm>

#include "platform/qzos.h"

bool qzosRaiseThreadPriority() {
  const pthread_t self = pthread_self();
  for (const int policy : {SCHED_FIFO, SCHED_RR}) {
    const int low = sched_get_priority_min(policy);
    const int high = sched_get_priority_max(policy);
    if (low < 0 || high < low) continue;
    // Low in the real-time range: above every normal thread, below the system's own real-time work.
    sched_param param{};
    param.sched_priority = std::min(low + 10, high);
    if (pthread_setschedparam(self, policy, &param) == 0) return true;
  }
  return false;
}
