// The line mark-up and the ">|" split of the line printer against a small model of the same
// rules: what is drawn, how often, where and with which alignment. Centred lines are run too.
// The first input byte picks the receipt width, the rest is the text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/devices/recording_device.h"
#include "platform/gdi.h"
#include "printer/printer.h"
#include "register/register.h"
#include "support/fuzz_support.h"
#include "vexla/vexla.h"

namespace {

using vexla::fuzz::Require;

struct Drawn {
  std::string text;
  int draws = 1;
  bool centred = false;
};

// The model: an optional skipped 0xFE, "!" (emphasis, drawn three times) and "><" (centred
// on the page) in either order, then a left part and, after the first ">|", a right part set
// flush against the alignment width w, which keeps its last w characters.
Drawn Model(std::string_view text, std::size_t w) {
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  Drawn out;
  bool emphasis = false;
  if (!text.empty() && text.front() == '\xFE') text.remove_prefix(1);
  if (!text.empty() && text.front() == '!') {
    emphasis = true;
    text.remove_prefix(1);
  }
  if (text.starts_with("><")) {
    out.centred = true;
    text.remove_prefix(2);
  }
  if (!emphasis && !text.empty() && text.front() == '!') {
    emphasis = true;
    text.remove_prefix(1);
  }
  out.draws = emphasis ? 3 : 1;
  const std::size_t split = text.find(">|");
  std::string left(text.substr(0, split));
  if (left != " ") left.erase(left.find_last_not_of(' ') == std::string::npos ? 0 : left.find_last_not_of(' ') + 1);
  std::size_t start = 0;
  if (out.centred) {
    while (start < left.size() && left[start] == ' ') ++start;
  }
  if (split == std::string_view::npos) {
    out.text = left.substr(start);
    return out;
  }
  std::string_view right = text.substr(split + 2);
  if (right.size() > w) right.remove_prefix(right.size() - w);
  std::string line = left;
  if (line.size() < w - right.size()) line.resize(w - right.size(), ' ');
  line.resize(std::max(line.size(), w));
  line.replace(w - right.size(), right.size(), right);
  line.resize(w);
  out.text = line.substr(std::min(start, w));
  return out;
}

struct Register {
  vexla::platform::Recording recording;
  Register() {
    const std::string settings = vexla::fuzz::Folder() + "/vexla.ini";
    FILE* out = std::fopen(settings.c_str(), "w");
    Require(out != nullptr, "cannot write the settings file");
    std::fputs("[Drukarka]\nParagony=Test,recording,port\n", out);
    std::fclose(out);
    Require(vexla_set_settings_file(settings.c_str()) == 1 && _Init("Ranna", 0, 1, "K1") == 1, "no register");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Register reg;
  if (size == 0) return 0;
  vexla::reg::Kasa& kasa = *vexla::reg::BiezacaKasa();
  kasa.Szerokosc = static_cast<int16_t>(1 + data[0] % 200);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  reg.recording.Clear();
  Require(vexla::printer::OtworzWydruk(kasa.Szerokosc) == 1, "the job did not open");
  const std::size_t w = static_cast<std::size_t>(std::max<int16_t>(vexla::printer::Wydruk().SzerokoscWyrownania, 0));
  reg.recording.Clear();
  Require(vexla::printer::DrukujLinie(text) == 1, "the line was not printed");
  const Drawn expected = Model(text, w);
  int draws = 0;
  for (const vexla::platform::RecordedCall& call : reg.recording.calls()) {
    if (call.operation != "TextOut") continue;
    ++draws;
    Require(call.text == expected.text, "drawn \"" + call.text + "\", the model says \"" + expected.text + "\"");
    Require(((call.align & vexla::platform::TA_CENTER) == vexla::platform::TA_CENTER) == expected.centred,
            "the alignment does not follow the mark-up");
  }
  Require(draws == expected.draws, "drawn " + std::to_string(draws) + " times");

  // A centred line never draws wider than the receipt unless its mark-up splits it.
  std::string centred = text;
  reg.recording.Clear();
  vexla::printer::DrukujWysrodkowana(kasa, centred);
  if (text.find(">|") == std::string::npos) {
    for (const std::string& drawn : reg.recording.Texts()) {
      Require(drawn.size() <= static_cast<std::size_t>(std::max<int>(kasa.Szerokosc, 1)), "a centred line wider than the receipt");
    }
  }
  vexla::printer::ZamknijWydruk();
  return 0;
}
