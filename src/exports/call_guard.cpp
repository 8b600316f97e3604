#include "exports/call_guard.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "register/kasa.h"
#include "register/register.h"

namespace vexla::exports {

std::recursive_mutex& CallMutex() {
  static std::recursive_mutex mutex;
  // A child forked while another thread was in a call would wait for ever for a lock held by a
  // thread it does not have: it starts with the lock free. A child forked by the thread in the
  // call (from a message handler) keeps the lock that thread holds and lets it go as it would.
  static const int registered = pthread_atfork(nullptr, nullptr, [] {
    if (mutex.try_lock()) {
      mutex.unlock();
    } else {
      new (&mutex) std::recursive_mutex;
    }
  });
  (void)registered;
  return mutex;
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool RecordAttached() {
  return reg::BiezacaKasa() != nullptr;
}

void RecordNotAttached() {
  platform::RecordError(platform::ErrorCode::kNotAttached, reg::kTekstNieDolaczony);
}

void RecordException(const std::exception* exception) {
  // What escapes the core is a failure to obtain memory or another resource. The short text
  // fits a string's own storage, so recording it cannot fail for want of memory.
  std::string text = "out of memory";
  if (exception != nullptr && dynamic_cast<const std::bad_alloc*>(exception) == nullptr) {
    try {
      text += std::string(" or another resource: ") + exception->what();
    } catch (...) {
      text = "out of memory";
    }
  }
  platform::ReplaceError(platform::ErrorCode::kOutOfMemory, std::move(text));
}

}  // namespace vexla::exports
