/*
 * Builds devices that draw nothing and log the calls made on them in a State shared with the
 * Recording that registered the driver. The driver callback creates a RecordingDevice, whose
 * methods put the call through State::Record and then return either a result computed from the
 * setup or that operation's failure value. FailAt arranges such failures beforehand. Devices own
 * the State jointly with the Recording, so it lasts until the last of them is gone.
 */
#include "platform/devices/recording_device.h"

#include <map>
#include <set>
#include <utility>

#include "platform/gdi.h"

namespace vexla::platform {

struct Recording::State {
  RecordingSetup setup;
  std::vector<RecordedCall> calls;
  std::map<std::string, int> counts;
  std::set<std::pair<std::string, int>> failures;
  int live_contexts = 0;
  std::string last_port;

  // Records a call and tells whether it is to fail.
  bool Record(RecordedCall call) {
    // An operation not seen before starts at zero, so its first call is number 1. After
    // FailAt("TextOut", 2) the first TextOut passes; the second gives 2, is found in the set and
    // fails.
    int nth = ++counts[call.operation];
    call.failed = failures.count({call.operation, nth}) != 0;
    bool failed = call.failed;
    calls.push_back(std::move(call));
    return failed;
  }
  bool Record(const char* operation) {
    RecordedCall call;
    call.operation = operation;
    return Record(std::move(call));
  }
};

namespace {

constexpr char kDriverName[] = "recording";

class RecordingDevice : public Device {
 public:
  explicit RecordingDevice(std::shared_ptr<Recording::State> state) : state_(std::move(state)) {
    ++state_->live_contexts;
  }
  ~RecordingDevice() override {
    // A deletion has no result to give, so FailAt on DeleteDC only marks the log entry as failed.
    state_->Record("DeleteDC");
    --state_->live_contexts;
  }

  int StartDoc(const DOCINFO& info) override {
    RecordedCall call;
    call.operation = "StartDoc";
    call.text = info.lpszDocName != nullptr ? info.lpszDocName : "";
    return state_->Record(std::move(call)) ? -1 : 1;
  }
  int EndDoc() override { return state_->Record("EndDoc") ? -1 : 0; }
  int StartPage() override { return state_->Record("StartPage") ? 0 : 1; }
  int EndPage() override { return state_->Record("EndPage") ? -1 : 0; }

  int GetDeviceCaps(int index) override {
    RecordedCall call;
    call.operation = "GetDeviceCaps";
    call.value = index;
    if (state_->Record(std::move(call))) return 0;
    const RecordingSetup& setup = state_->setup;
    switch (index) {
      case HORZRES:
        return setup.horzres;
      case VERTRES:
        return setup.vertres;
      case HORZSIZE:
        return setup.horzsize;
      case VERTSIZE:
        // Assumes square pixels: the default setup gives 3000 * 203 / 2400 = 253 mm, rounded down.
        // A zero width yields 0 instead of a division by zero.
        return setup.horzres > 0 ? setup.vertres * setup.horzsize / setup.horzres : 0;
      case LOGPIXELSX:
      case LOGPIXELSY:
        // The same for both axes, with 25.4 mm to the inch scaled by ten to stay in integers: 2400
        // * 254 / 2030 gives 300.
        return setup.horzsize > 0 ? setup.horzres * 254 / (setup.horzsize * 10) : 0;
      default:
        return 0;
    }
  }

  bool GetTextMetrics(TEXTMETRIC& metrics) override {
    if (state_->Record("GetTextMetrics")) return false;
    metrics = TEXTMETRIC{};
    metrics.tmHeight = state_->setup.tm_height;
    metrics.tmAscent = state_->setup.tm_height * 4 / 5;
    // Taken as the remainder, so ascent and descent add up to the height despite rounding: 60
    // gives 48 and 12.
    metrics.tmDescent = state_->setup.tm_height - metrics.tmAscent;
    metrics.tmExternalLeading = state_->setup.tm_external_leading;
    metrics.tmAveCharWidth = state_->setup.horzres / 80;
    metrics.tmMaxCharWidth = metrics.tmAveCharWidth;
    return true;
  }

  bool TextOut(int x, int y, const char* text, int length) override {
    RecordedCall call;
    call.operation = "TextOut";
    call.x = x;
    call.y = y;
    // The length decides, not a terminator, so zero bytes inside the text are kept; null text or a
    // length below 1 logs an empty string.
    if (text != nullptr && length > 0) call.text.assign(text, static_cast<size_t>(length));
    call.align = text_align_;
    return !state_->Record(std::move(call));
  }

  int SetBkMode(int mode) override {
    RecordedCall call;
    call.operation = "SetBkMode";
    call.value = mode;
    if (state_->Record(std::move(call))) return 0;
    return Device::SetBkMode(mode);
  }

  unsigned GetTextAlign() override {
    if (state_->Record("GetTextAlign")) return kGdiError;
    return Device::GetTextAlign();
  }

  unsigned SetTextAlign(unsigned flags) override {
    RecordedCall call;
    call.operation = "SetTextAlign";
    call.align = flags;
    // A forced failure returns before the base class is called, so the flags in force stay as they
    // were.
    if (state_->Record(std::move(call))) return kGdiError;
    return Device::SetTextAlign(flags);
  }

 private:
  std::shared_ptr<Recording::State> state_;
};

}  // namespace

Recording::Recording(RecordingSetup setup) : state_(std::make_shared<State>()) {
  state_->setup = setup;
  // The callback holds the State weakly: a strong pointer would keep it alive for as long as the
  // driver stays registered.
  std::weak_ptr<State> weak = state_;
  RegisterDriver(kDriverName, [weak](const char* device, const char* port) {
    std::unique_ptr<Device> made;
    std::shared_ptr<State> state = weak.lock();
    if (!state) return made;
    state->last_port = port != nullptr ? port : "";
    RecordedCall call;
    call.operation = "CreateDC";
    call.text = device != nullptr ? device : "";
    if (state->Record(std::move(call))) return made;
    made = std::make_unique<RecordingDevice>(state);
    return made;
  });
}

Recording::~Recording() {
  UnregisterDriver(kDriverName);
}

void Recording::FailAt(const std::string& operation, int nth) {
  // Must be set before the call it aims at, since numbers already passed do not come again; an nth
  // below 1 never matches.
  state_->failures.insert({operation, nth});
}

// Refers to the live log: a later device call may reallocate it and Clear empties it, so
// references to its elements do not last.
const std::vector<RecordedCall>& Recording::calls() const {
  return state_->calls;
}

std::vector<RecordedCall> Recording::TextOuts() const {
  std::vector<RecordedCall> found;
  for (const RecordedCall& call : state_->calls) {
    if (call.operation == "TextOut") found.push_back(call);
  }
  return found;
}

std::vector<std::string> Recording::Texts() const {
  std::vector<std::string> texts;
  for (const RecordedCall& call : state_->calls) {
    if (call.operation == "TextOut") texts.push_back(call.text);
  }
  return texts;
}

std::vector<std::string> Recording::Operations() const {
  std::vector<std::string> operations;
  for (const RecordedCall& call : state_->calls) operations.push_back(call.operation);
  return operations;
}

void Recording::Clear() {
  state_->calls.clear();
}

int Recording::live_contexts() const {
  return state_->live_contexts;
}

std::string Recording::last_port() const {
  return state_->last_port;
}

}  // namespace vexla::platform
