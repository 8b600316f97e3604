#include "exports/call_guard.h"

#include <string>
#include <utility>

#include "register/kasa.h"
#include "register/register.h"

namespace vexla::exports {

std::recursive_mutex& CallMutex() {
  static std::recursive_mutex mutex;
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
