// How each kind of argument and result of the call table (exports/calls.h) travels: the
// client stub, its encoder and decoder, and the service's decoder and dispatcher are these
// templates over a call's C++ signature, so a call is described once, in the table.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "exports/calls.h"
#include "exports/service/protocol.h"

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
    static constexpr CallInfo info{number,                       \
                                   [] {                          \
                                     using namespace exports;    \
                                     return unsigned{flags};     \
                                   }(),                          \
                                   "_" #Name};                   \
  };
VEXLA_RECORD_CALLS(VEXLA_CALL_INFO)
#undef VEXLA_CALL_INFO

// The documented size of _PobierzBlad's text in a caller's buffer, terminator included, and
// of the library's own buffer.
constexpr std::size_t kErrorTextBuffer = 15;

// Per type: Send (client: the argument), Fits and Back (client: the results the reply carries
// for it, checked whole before any is written), Take, Pass and Return (service: the argument
// held for the call, handed to it, and what goes back).
template <class T, class = void>
struct Codec;

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T>>> {
  using Held = T;
  static void Send(Writer& out, T value) { out.I64(static_cast<std::int64_t>(value)); }
  static bool Fits(Reader&, T) { return true; }
  static void Back(Reader&, T) {}
  static Held Take(Reader& in) { return static_cast<T>(in.I64()); }
  static T Pass(Held& held) { return held; }
  static void Return(Writer&, Held&) {}
};

template <>
struct Codec<long double> {
  using Held = long double;
  static void Send(Writer& out, long double value) { out.Extended(value); }
  static bool Fits(Reader&, long double) { return true; }
  static void Back(Reader&, long double) {}
  static Held Take(Reader& in) { return in.Extended(); }
  static long double Pass(Held& held) { return held; }
  static void Return(Writer&, Held&) {}
};

// An in-out real that may be absent: the value it holds goes, the value the call left comes
// back.
template <>
struct Codec<long double*> {
  using Held = std::optional<long double>;
  static void Send(Writer& out, long double* value) {
    out.U8(value != nullptr ? 1 : 0);
    if (value != nullptr) out.Extended(*value);
  }
  static bool Fits(Reader& in, long double* value) {
    if (value != nullptr) (void)in.Extended();
    return true;
  }
  static void Back(Reader& in, long double* value) {
    if (value != nullptr) *value = in.Extended();
  }
  static Held Take(Reader& in) {
    const std::uint8_t present = in.U8();
    if (present > 1) in.Fail();
    if (present != 1) return std::nullopt;
    return in.Extended();
  }
  static long double* Pass(Held& held) { return held ? &*held : nullptr; }
  static void Return(Writer& out, Held& held) {
    if (held) out.Extended(*held);
  }
};

template <>
struct Codec<const char*> {
  using Held = std::optional<std::string>;
  static void Send(Writer& out, const char* text) { out.OptionalText(text); }
  static bool Fits(Reader&, const char*) { return true; }
  static void Back(Reader&, const char*) {}
  static Held Take(Reader& in) { return in.OptionalText(); }
  static const char* Pass(Held& held) { return held ? held->c_str() : nullptr; }
  static void Return(Writer&, Held&) {}
};

// A text the call changes in place (its line ends overwritten): it comes back, and only at
// its own length.
template <>
struct Codec<char*> {
  using Held = std::optional<std::string>;
  static void Send(Writer& out, char* text) { out.OptionalText(text); }
  static bool Fits(Reader& in, char* text) {
    const std::optional<std::string> back = in.OptionalText();
    return back.has_value() == (text != nullptr) &&
           (text == nullptr || back->size() == std::strlen(text));
  }
  static void Back(Reader& in, char* text) {
    const std::optional<std::string> back = in.OptionalText();
    if (text != nullptr && back) std::memcpy(text, back->data(), back->size());
  }
  static Held Take(Reader& in) { return in.OptionalText(); }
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
  static char* OwnBuffer() {
    static char own[kErrorTextBuffer];
    return own;
  }
  static void Send(Writer& out, char** text) {
    out.U8(text == nullptr ? 0 : (*text == nullptr ? 1 : 2));
  }
  static bool Fits(Reader& in, char**) { return in.Text().size() < kErrorTextBuffer; }
  static void Back(Reader& in, char** text) {
    const std::string back = in.Text();
    if (text == nullptr || back.empty()) return;
    if (*text == nullptr) *text = OwnBuffer();
    std::memcpy(*text, back.c_str(), back.size() + 1);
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
    if (held.target == nullptr) {
      out.Text("");
      return;
    }
    out.Text(std::string_view(held.target, strnlen(held.target, kErrorTextBuffer - 1)));
  }
};

// A list of lines up to its end (a null pointer or an empty text); a null list travels as a
// count of 0xFFFFFFFF.
template <>
struct Codec<const char* const*> {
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
  static bool Fits(Reader&, const char* const*) { return true; }
  static void Back(Reader&, const char* const*) {}
  static Held Take(Reader& in) {
    Held held;
    const std::uint32_t count = in.U32();
    if (count == 0xFFFFFFFFu) return held;
    held.present = true;
    // Each text takes at least its length's four bytes: a count beyond a frame is malformed.
    if (count > kMaxFrame / 4) {
      in.Fail();
      return held;
    }
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) held.texts.push_back(in.Text());
    return held;
  }
  static const char* const* Pass(Held& held) {
    if (!held.present) return nullptr;
    held.pointers.clear();
    for (const std::string& text : held.texts) held.pointers.push_back(text.c_str());
    held.pointers.push_back(nullptr);
    return held.pointers.data();
  }
  static void Return(Writer&, Held&) {}
};

template <class Result>
void PutResult(Writer& out, Result result) {
  if constexpr (std::is_same_v<Result, long double>) {
    out.Extended(result);
  } else {
    out.I64(static_cast<std::int64_t>(result));
  }
}

template <class Result>
Result GetResult(Reader& in) {
  if constexpr (std::is_same_v<Result, long double>) {
    return in.Extended();
  } else {
    return static_cast<Result>(in.I64());
  }
}

// The service's side of one call: decodes the arguments, runs the call (or, when run is
// false, gives its failure value without running it) and writes its results. False when the
// arguments are malformed; then nothing ran.
template <class Result, class... Arguments>
bool Serve(Result (*call)(Arguments...), Reader& in, Writer& out, bool run) {
  std::tuple<typename Codec<Arguments>::Held...> held{Codec<Arguments>::Take(in)...};
  if (!in.Done()) return false;
  const Result result = std::apply(
      [&](auto&... each) { return run ? call(Codec<Arguments>::Pass(each)...) : Result{}; }, held);
  PutResult(out, result);
  std::apply([&](auto&... each) { (Codec<Arguments>::Return(out, each), ...); }, held);
  return true;
}

// Whether a call's arguments decode whole, without running it (the fuzzer's way in).
template <class Result, class... Arguments>
bool ArgumentsDecode(Result (*)(Arguments...), Reader& in) {
  std::tuple<typename Codec<Arguments>::Held...> held{Codec<Arguments>::Take(in)...};
  (void)held;
  return in.Done();
}

}  // namespace vexla::service
