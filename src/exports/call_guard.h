// Every exported call runs alone, in the C locale, lets no exception out, and leaves this
// thread's error record telling how it went: cleared when it succeeds, a code and a reason
// when it fails.
#pragma once

#include <locale.h>
#include <clocale>

#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/error.h"

namespace vexla::exports {

std::recursive_mutex& CallMutex();
locale_t CLocale();

// Whether the call works on the register record; without one it fails as not attached,
// before anything is done.
enum class Needs { kNothing, kRecord };

// What a call reports when it fails: the reason its own layers recorded, else this one.
struct Failure {
  platform::ErrorCode code;
  const char* text;
};

bool RecordAttached();
void RecordNotAttached();
void RecordException(const std::exception* exception);

// Runs body under the process-wide lock with the C locale for this thread, so that the
// number formats of receipts and of the settings file never follow the host's locale.
// The error record is cleared first; what body records is the call's reason.
template <class Result, class Body>
Result Run(Needs needs, Result on_failure, Body&& body) noexcept {
  try {
    std::lock_guard lock(CallMutex());
    locale_t previous = uselocale(CLocale());
    struct Restore {
      locale_t locale;
      ~Restore() { uselocale(locale); }
    } restore{previous};
    platform::ClearError();
    if (needs == Needs::kRecord && !RecordAttached()) {
      RecordNotAttached();
      return on_failure;
    }
    return body();
  } catch (const std::exception& exception) {
    RecordException(&exception);
  } catch (...) {
    RecordException(nullptr);
  }
  return on_failure;
}

// A query whose every result is a value: it fails only when not attached or on an exception,
// with that result.
template <class Result, class Body>
Result Guarded(Needs needs, Result on_failure, Body&& body) noexcept {
  return Run(needs, on_failure, std::forward<Body>(body));
}

// A call whose result is 0 on failure (a result flag, a receipt number): a failure always
// carries a reason, a success never does.
template <class Body>
auto GuardedResult(Needs needs, Failure failure, Body&& body) noexcept {
  using Result = decltype(body());
  const Result result = Run(needs, Result{}, std::forward<Body>(body));
  if (result == Result{}) {
    platform::RecordError(failure.code, failure.text);
  } else if (platform::LastError().code != platform::ErrorCode::kSettingsBehind) {
    // The one reason a success keeps: booked, with the settings file's copy behind.
    platform::ClearError();
  }
  return result;
}

// A call without a result: it failed when something is recorded.
template <class Body>
void GuardedVoid(Needs needs, Body&& body) noexcept {
  Run(needs, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace vexla::exports
