// Every exported call runs alone, in the C locale, and lets no exception out.
#pragma once

#include <clocale>
#include <locale.h>

#include <mutex>

namespace vexla::exports {

std::recursive_mutex& CallMutex();
locale_t CLocale();

// Runs body under the process-wide lock with the C locale for this thread, so that the
// number formats of receipts and of the settings file never follow the host's locale.
template <class Result, class Body>
Result Guarded(Result on_failure, Body&& body) noexcept {
  try {
    std::lock_guard lock(CallMutex());
    locale_t previous = uselocale(CLocale());
    struct Restore {
      locale_t locale;
      ~Restore() { uselocale(locale); }
    } restore{previous};
    return body();
  } catch (...) {
    return on_failure;
  }
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  Guarded(0, [&] {
    body();
    return 0;
  });
}

}  // namespace vexla::exports
