#include "exports/call_guard.h"

namespace vexla::exports {

std::recursive_mutex& CallMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace vexla::exports
