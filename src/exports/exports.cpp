// The exported C interface: the record calls are routed to where the register lives (this
// process or the register service); the rest converts its arguments and calls the core.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "exports/call_guard.h"
#include "exports/calls.h"
#include "exports/service/client.h"
#include "platform/error.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "printer/printer.h"
#include "receipt/receipt.h"
#include "register/amounts.h"
#include "register/journal_books.h"
#include "register/register.h"
#include "register/settings.h"
#include "reports/reports.h"
#include "vexla/vexla.h"

using vexla::exports::Failure;
using vexla::exports::Guarded;
using vexla::exports::GuardedResult;
using vexla::exports::GuardedVoid;
using vexla::exports::Needs;
using vexla::platform::ErrorCode;

namespace local = vexla::exports::local;

static_assert(vexla::reg::kRozmiarIdWywolania == VEXLA_CALL_ID_SIZE);

namespace {

// The reason a call's failure carries when none of its layers recorded a more precise one.
constexpr Failure kNotSaved{ErrorCode::kBooksNotSaved, "the settings file could not be written"};
constexpr Failure kRefused{ErrorCode::kArgumentRefused, "an argument was refused"};

// A record call goes to the register service when this library is its client, else it runs
// here. A booking call gets its id here, in the calling program, in either mode: the id and
// the call it names are made under the call lock, so that no other thread's call comes
// between.
template <auto Local, class... Arguments>
auto Route(Arguments... arguments) {
  using Result = decltype(Local(arguments...));
  try {
    std::lock_guard lock(vexla::exports::CallMutex());
    if constexpr ((vexla::service::CallOf<Local>::info.flags & vexla::exports::kBooks) != 0) {
      vexla::reg::NoweWywolanie();
    }
    return vexla::service::client_enabled ? vexla::service::Remote<Local>(arguments...)
                                          : Local(arguments...);
  } catch (...) {
    vexla::exports::RecordException(nullptr);
    return Result{};
  }
}

}  // namespace

extern "C" {

uint8_t _OtworzSzuflade(...) {
  return Route<local::OtworzSzuflade>();
}
uint8_t _WyswietlNapis(...) {
  return Route<local::WyswietlNapis>();
}
uint8_t _WyswietlTekst(...) {
  return Route<local::WyswietlTekst>();
}
uint8_t _UstawZegar(...) {
  return Route<local::UstawZegar>();
}

uint8_t _Init(const char* zmiana, uint32_t nieczytane, int16_t nr_kasy, const char* id_kasy) {
  return Route<local::Init>(zmiana, nieczytane, nr_kasy, id_kasy);
}

void _DF_Shutdown(void) {
  (void)Route<local::DF_Shutdown>();
}

int16_t _Inited(void) {
  return Route<local::Inited>();
}

int16_t _UsersNo(void) {
  return Route<local::UsersNo>();
}

int16_t _LUsersNo(void) {
  return Route<local::LUsersNo>();
}

long double _StanKasy(void) {
  return Route<local::StanKasy>();
}

long double _LStanKasy(void) {
  return Route<local::LStanKasy>();
}

uint8_t _Obroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return Route<local::Obroty>(a, b, c, d, e);
}

uint8_t _LObroty(long double* a, long double* b, long double* c, long double* d, long double* e) {
  return Route<local::LObroty>(a, b, c, d, e);
}

int32_t _NumerParagonu(void) {
  return Route<local::NumerParagonu>();
}

uint8_t _Wplata(uint32_t nieczytane, long double kwota) {
  return Route<local::Wplata>(nieczytane, kwota);
}

uint8_t _PTU(long double a, long double b, long double c, long double d) {
  return Route<local::PTU>(a, b, c, d);
}

uint8_t _UstawWysow(int16_t linie) {
  return Route<local::UstawWysow>(linie);
}

uint8_t _LadnieDrukuj(uint8_t ladnie) {
  return Route<local::LadnieDrukuj>(ladnie);
}

uint8_t _UstawNaglowek(char* tekst) {
  return Route<local::UstawNaglowek>(tekst);
}

uint8_t _PobierzBlad(char** tekst) {
  return Route<local::PobierzBlad>(tekst);
}

uint8_t _NowyParagon(const char* const* linie) {
  return Route<local::NowyParagon>(linie);
}

uint8_t _Pozycja(const char* nazwa, long double ilosc, int8_t klasa, long double cena) {
  return Route<local::Pozycja>(nazwa, ilosc, klasa, cena);
}

int32_t _KlientPlaci(uint32_t kod, long double* kwota_naleznosci, const char* const* stopka,
                     int8_t rabat) {
  return Route<local::KlientPlaci>(kod, kwota_naleznosci, stopka, rabat);
}

uint8_t _AnulujParagon(void) {
  return Route<local::AnulujParagon>();
}

uint8_t _Reset(void) {
  return Route<local::Reset>();
}

uint8_t _DrukujStanKasy(void) {
  return Route<local::DrukujStanKasy>();
}

uint8_t _RaportZmiany(const char* kasjer) {
  return Route<local::RaportZmiany>(kasjer);
}

// The call lock keeps the handler from changing while another thread's call is running.
void vexla_set_message_handler(vexla_message_handler handler, void* user_data) {
  GuardedVoid(Needs::kNothing, [&] { vexla::platform::SetMessageHandler(handler, user_data); });
}

// The path texts are handed out as copies of this thread's own: a pointer into the module
// state would dangle as soon as another thread changed the settings file.
const char* vexla_settings_file(void) {
  return Guarded(Needs::kNothing, "", [] {
    // Reusing the string means a pointer handed out earlier is good only until this thread asks
    // again.
    static thread_local std::string path;
    path = vexla::reg::Rejestr().PlikUstawien;
    return path.c_str();
  });
}

uint8_t vexla_set_settings_file(const char* path) {
  return GuardedResult(Needs::kNothing, kRefused, [&] {
    // Through the service, this program's users are attached to the old file's register.
    if (vexla::service::client_enabled && !vexla::service::ReleaseConnection()) {
      vexla::platform::RecordError(
          ErrorCode::kArgumentRefused,
          "this program is attached to the register of " + vexla::reg::Rejestr().PlikUstawien);
      return uint8_t{0};
    }
    return vexla::reg::UstawPlikUstawien(path);
  });
}

uint8_t vexla_set_shift_start(long double cash) {
  return Route<local::SetShiftStart>(cash);
}

uint8_t vexla_keep_shift_start(void) {
  return Route<local::KeepShiftStart>();
}

uint8_t vexla_keep_batch_mark(const char* mark) {
  return Route<local::KeepBatchMark>(mark);
}

uint8_t vexla_display_text(const char* top, const char* bottom) {
  return Route<local::ShowOnDisplay>(top, bottom);
}

const char* vexla_system_profile_file(void) {
  return Guarded(Needs::kNothing, "", [] {
    static thread_local std::string path;
    path = vexla::platform::SystemProfilePath();
    return path.c_str();
  });
}

int vexla_profile_read(const char* file, const char* section, const char* key,
                       const char* default_value, char* buffer, int size) {
  return Guarded(Needs::kNothing, 0, [&] {
    // Without a file, section or key there is nothing to look up; a 0 alone would read as an
    // empty value.
    if (file == nullptr || section == nullptr || key == nullptr) {
      vexla::platform::RecordError(
          ErrorCode::kArgumentRefused,
          "vexla_profile_read: the file, section and key must not be null");
      return 0;
    }
    return vexla::platform::GetPrivateProfileString(section, key, default_value, buffer, size,
                                                    file);
  });
}

uint8_t vexla_profile_write(const char* file, const char* section, const char* key,
                            const char* value) {
  return GuardedResult(Needs::kNothing, kNotSaved, [&] {
    // Cleared so that a failure which sets no errno is not reported with the code of some earlier
    // call.
    errno = 0;
    if (vexla::platform::WritePrivateProfileString(section, key, value, file) != 0) {
      return uint8_t{1};
    }
    vexla::platform::RecordError(
        ErrorCode::kBooksNotSaved,
        vexla::platform::FileErrorText("could not write", file != nullptr ? file : "", errno));
    return uint8_t{0};
  });
}

int vexla_printer_in_force(char* buffer, int size, const char** source) {
  return Guarded(Needs::kNothing, 0, [&] {
    using vexla::printer::ZrodloDrukarki;
    ZrodloDrukarki zrodlo = ZrodloDrukarki::Brak;
    const std::string printer = vexla::printer::NazwaDrukarki(&zrodlo);
    // The source is given before the buffer is looked at, so a caller may ask for it alone. The
    // texts are literals, never to be freed.
    if (source != nullptr) {
      switch (zrodlo) {
        case ZrodloDrukarki::Ustawienia:
          *source = "settings";
          break;
        case ZrodloDrukarki::System:
          *source = "system";
          break;
        case ZrodloDrukarki::Domyslna:
          *source = "cups";
          break;
        case ZrodloDrukarki::Brak:
          *source = "";
          break;
      }
    }
    if (buffer == nullptr || size <= 0) return 0;
    // One byte is kept for the nul: with size 5, the name "Office" has min(6, 4) = 4, so the
    // buffer holds "Offi" and 4 is returned. A result of size - 1 may therefore mean a cut name.
    const std::size_t copied = std::min(printer.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, printer.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  });
}

// The two readers of the error channel leave it as it is: they report on the call before.
int vexla_last_error(void) {
  // Not run through Guarded, which would clear the record before it is read.
  return static_cast<int>(vexla::platform::LastError().code);
}

const char* vexla_last_error_text(void) {
  // Copy the text before the next call, which may clear or replace the record.
  return vexla::platform::LastError().text.c_str();
}

int vexla_service_status(char* buffer, int size) {
  return Guarded(Needs::kNothing, -1, [&] {
    bool running = false;
    const std::optional<vexla::service::ServiceStatus> status =
        vexla::service::QueryStatus(running);
    if (!status) {
      if (running) return -1;
      if (buffer != nullptr && size > 0) buffer[0] = '\0';
      return 0;
    }
    const std::string text = "socket " + status->socket + "\n" + status->text;
    if (buffer == nullptr || size <= 0) return 0;
    const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
  });
}

const char* vexla_service_program(void) {
  return Guarded(Needs::kNothing, "", [] {
    static thread_local std::string path;
    path = vexla::service::ServiceProgram();
    return path.c_str();
  });
}

int vexla_booking_outcome(const char* call_id, int32_t* number, char* id_buffer, int id_size) {
  return Guarded(Needs::kNothing, -1, [&] {
    // NULL is this program's own last booking call, whose id was made here, not at a service.
    const std::string id = call_id != nullptr ? call_id : vexla::reg::Rejestr().OstatnieWywolanie;
    if (id_buffer != nullptr && id_size > 0) {
      const std::size_t copied = std::min(id.size(), static_cast<std::size_t>(id_size - 1));
      std::memcpy(id_buffer, id.data(), copied);
      id_buffer[copied] = '\0';
    }
    const int outcome = Route<local::BookingOutcome>(id.c_str(), number);
    // A service that could not be reached or asked gives no outcome, not "not booked".
    return outcome == 0 && vexla::platform::LastError().code != ErrorCode::kNone ? -1 : outcome;
  });
}

uint8_t vexla_journal_copy(int32_t number) {
  return Route<local::JournalCopy>(number);
}

// Gives a constant and skips the guard, so the error record stays as it was. The client sends the
// same text in its hello.
const char* vexla_version(void) {
  return vexla::service::kLibraryVersion;
}

namespace {

// A rule's verdict as a result flag: a refusal is recorded as the call's reason.
uint8_t Verdict(const std::string& refusal) {
  if (refusal.empty()) return 1;
  vexla::platform::RecordError(ErrorCode::kArgumentRefused, refusal);
  return 0;
}

}  // namespace

uint8_t vexla_read_amount(const char* text, int kind, long double* value) {
  return GuardedResult(Needs::kNothing, kRefused, [&] {
    if (text == nullptr || kind < VEXLA_AMOUNT_PRICE || kind > VEXLA_AMOUNT_PAY_OUT) {
      return Verdict("vexla_read_amount: a text and a kind of amount are needed");
    }
    long double read = 0;
    const uint8_t accepted =
        Verdict(vexla::reg::ReadAmount(text, static_cast<vexla::reg::AmountKind>(kind), read));
    if (accepted != 0 && value != nullptr) *value = read;
    return accepted;
  });
}

uint8_t vexla_check_quantity(long double quantity, int16_t register_number) {
  return GuardedResult(Needs::kNothing, kRefused, [&] {
    const std::optional<vexla::reg::KsiegiKasy> books = vexla::reg::CzytajKsiegiKasy(
        vexla::reg::Rejestr().PlikUstawien, "Kasa numer " + std::to_string(register_number));
    if (!books) return uint8_t{0};  // the reason is recorded
    return Verdict(vexla::reg::QuantityRefusal(quantity, books->Szerokosc));
  });
}

uint8_t vexla_check_cash_move(long double cash, long double change) {
  return GuardedResult(Needs::kNothing, kRefused,
                       [&] { return Verdict(vexla::reg::CashMoveRefusal(cash, change)); });
}

}  // extern "C"
