// How each kind of argument and result of the call table (exports/calls.h) travels: the
// client stub, its encoder and decoder, and the service's decoder and dispatcher are these
// templates over a call's C++ signature, so a call is described once, in the table.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "exports/calls.h"
#include "exports/service/protocol.h"
#include "register/journal_books.h"

namespace vexla::service {

// A call's line of the table.
struct CallInfo {
  std::uint16_t number;
  unsigned flags;
  const char* name;
};

template <auto Local>
struct CallOf;
#define VEXLA_CALL_INFO(number, Result, Name, Parameters, flags) \
  template <>                                                    \
  struct CallOf<&exports::local::Name> {                         \
    using enum exports::CallFlags;                               \
    static constexpr CallInfo info{number, flags, "_" #Name};    \
  };
VEXLA_RECORD_CALLS(VEXLA_CALL_INFO)
#undef VEXLA_CALL_INFO

// The documented size of _PobierzBlad's text in a caller's buffer, terminator included, and
// of the library's own buffer.
constexpr std::size_t kErrorTextBuffer = 15;

// What an argument through which the call gives nothing back does with the reply.
struct NothingBack {
  template <class T>
  static bool Back(Reader&, T, bool) {
    return true;
  }
  template <class Held>
  static void Return(Writer&, Held&) {}
};

// Per type: Send (client: the argument), Back (client: reads the results the reply carries for
// it, says whether they fit, and writes them when write is set: the client checks every
// argument before it writes any), Take, Pass and Return (service: the argument held for the
// call, handed to it, and what goes back). The primary template is the scalars' (arguments and
// results): an integer as eight bytes, a real as its ten. An integer beyond its type's range
// fails the message: no side sends one.
template <class T>
struct Codec : NothingBack {
  using Held = T;
  static void Send(Writer& out, T value) {
    if constexpr (std::is_same_v<T, long double>) {
      out.Extended(value);
    } else {
      out.I64(static_cast<std::int64_t>(value));
    }
  }
  static Held Take(Reader& in) {
    if constexpr (std::is_same_v<T, long double>) {
      return in.Extended();
    } else {
      const std::int64_t value = in.I64();
      if (!std::in_range<T>(value)) in.Fail();
      return static_cast<T>(value);
    }
  }
  static T Pass(Held& held) { return held; }
};

// An in-out scalar that may be absent (a real, an integer): the value it holds goes, the value
// the call left comes back.
template <class T>
requires std::is_arithmetic_v<T>
struct Codec<T*> {
  using Held = std::optional<T>;
  static void Send(Writer& out, T* value) {
    out.U8(value != nullptr ? 1 : 0);
    if (value != nullptr) Codec<T>::Send(out, *value);
  }
  static bool Back(Reader& in, T* value, bool write) {
    if (value == nullptr) return true;
    const T back = Codec<T>::Take(in);
    if (write) *value = back;
    return in.ok();
  }
  static Held Take(Reader& in) {
    if (!in.Flag()) return std::nullopt;
    return Codec<T>::Take(in);
  }
  static T* Pass(Held& held) { return held ? &*held : nullptr; }
  static void Return(Writer& out, Held& held) {
    if (held) Codec<T>::Send(out, *held);
  }
};

template <>
struct Codec<const char*> : NothingBack {
  using Held = std::optional<std::string>;
  static void Send(Writer& out, const char* text) { out.OptionalText(text); }
  static Held Take(Reader& in) { return in.OptionalText(); }
  static const char* Pass(Held& held) { return held ? held->c_str() : nullptr; }
};

// A text the call changes in place (its line ends overwritten): it comes back, and only at
// its own length.
template <>
struct Codec<char*> : Codec<const char*> {
  static bool Back(Reader& in, char* text, bool write) {
    const std::optional<std::string> back = in.OptionalText();
    if (back.has_value() != (text != nullptr)) return false;
    if (text == nullptr) return true;
    if (back->size() != std::strlen(text)) return false;
    if (write) std::memcpy(text, back->data(), back->size());
    return true;
  }
  static char* Pass(Held& held) { return held ? held->data() : nullptr; }
  static void Return(Writer& out, Held& held) {
    // Whole, the terminators the call wrote included.
    out.U8(held ? 1 : 0);
    if (held) out.Text(*held);
  }
};

// _PobierzBlad's text: the pointer's state goes (none, to be set, a caller's buffer), the
// text comes back and is copied only when it fits the buffer it goes to.
template <>
struct Codec<char**> {
  struct Held {
    std::uint8_t state = 0;
    char buffer[kErrorTextBuffer] = {};
    char* target = nullptr;
  };
  static void Send(Writer& out, char** text) {
    out.U8(text == nullptr ? 0 : (*text == nullptr ? 1 : 2));
  }
  static bool Back(Reader& in, char** text, bool write) {
    static char own[kErrorTextBuffer];
    const std::string back = in.Text();
    if (back.size() >= kErrorTextBuffer) return false;
    if (!write || text == nullptr || back.empty()) return true;
    if (*text == nullptr) *text = own;
    std::memcpy(*text, back.c_str(), back.size() + 1);
    return true;
  }
  static Held Take(Reader& in) {
    Held held;
    held.state = in.U8();
    if (held.state > 2) in.Fail();
    return held;
  }
  static char** Pass(Held& held) {
    held.target = held.state == 2 ? held.buffer : nullptr;
    return held.state == 0 ? nullptr : &held.target;
  }
  static void Return(Writer& out, Held& held) {
    const char* text = held.target != nullptr ? held.target : "";
    out.Text(std::string_view(text, strnlen(text, kErrorTextBuffer - 1)));
  }
};

// A list of lines up to its end (a null pointer or an empty text); a null list travels as a
// count of 0xFFFFFFFF.
template <>
struct Codec<const char* const*> : NothingBack {
  struct Held {
    bool present = false;
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
  };
  static void Send(Writer& out, const char* const* lines) {
    if (lines == nullptr) {
      out.U32(0xFFFFFFFFu);
      return;
    }
    std::uint32_t count = 0;
    while (lines[count] != nullptr && lines[count][0] != '\0') ++count;
    out.U32(count);
    for (std::uint32_t i = 0; i < count; ++i) out.Text(lines[i]);
  }
  static Held Take(Reader& in) {
    Held held;
    const std::uint32_t count = in.U32();
    if (count == 0xFFFFFFFFu) return held;
    held.present = true;
    // Each text takes at least its length's four bytes: a count beyond a frame is malformed.
    if (count > kMaxFrame / 4) in.Fail();
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) held.texts.push_back(in.Text());
    return held;
  }
  static const char* const* Pass(Held& held) {
    if (!held.present) return nullptr;
    for (const std::string& text : held.texts) held.pointers.push_back(text.c_str());
    held.pointers.push_back(nullptr);
    return held.pointers.data();
  }
};

// The service's side of one call: decodes the arguments, runs the call (or, when run is
// false, gives its failure value without running it: a refused call, the fuzzer) and writes
// its results. False when the arguments are malformed; then nothing ran. A booking call comes
// with its caller's id before its arguments, and is booked under it.
template <class Result, class... Arguments>
bool Serve(const CallInfo& info, Result (*call)(Arguments...), Reader& in, Writer& out, bool run) {
  const bool books = (info.flags & exports::kBooks) != 0;
  const std::string id = books ? in.Text() : std::string();
  std::tuple<typename Codec<Arguments>::Held...> held{Codec<Arguments>::Take(in)...};
  if (!in.Done() || (books && !reg::PoprawneWywolanie(id))) return false;
  if (books && run) reg::PrzyjmijWywolanie(id);
  const Result result = std::apply(
      [&](auto&... each) { return run ? call(Codec<Arguments>::Pass(each)...) : Result{}; }, held);
  Codec<Result>::Send(out, result);
  std::apply([&](auto&... each) { (Codec<Arguments>::Return(out, each), ...); }, held);
  return true;
}

}  // namespace vexla::service
