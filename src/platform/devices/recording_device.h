// A device that records every call made on it, for checking printed output byte for byte.
// While a Recording lives, the driver "recording" makes its devices; every call on them
// (failing ones included) is recorded in order, and any operation can be made to fail at
// its n-th call.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vexla::platform {

struct RecordedCall {
  // "CreateDC", "DeleteDC", "StartDoc", "EndDoc", "StartPage", "EndPage", "GetDeviceCaps",
  // "GetTextMetrics", "SetBkMode", "GetTextAlign", "SetTextAlign", "TextOut".
  std::string operation;
  int x = 0, y = 0;     // TextOut
  std::string text;     // TextOut: the drawn bytes; StartDoc: document name; CreateDC: device name
  unsigned align = 0;   // TextOut: the alignment flags in force; SetTextAlign: the flags set
  int value = 0;        // GetDeviceCaps: index; SetBkMode: mode
  bool failed = false;  // the call was made to fail by FailAt
};

struct RecordingSetup {
  int horzres = 2400;
  int vertres = 3000;
  int horzsize = 203;
  int tm_height = 60;
  int tm_external_leading = 10;
};

class Recording {
 public:
  // Registers the driver "recording" (replacing any earlier one); the destructor removes it.
  // Devices still open keep working and keep recording into this Recording's log.
  explicit Recording(RecordingSetup setup = {});
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // The nth call (from 1, counted over the Recording's life) of that operation fails:
  // CreateDC returns null, StartDoc/EndDoc/EndPage -1, StartPage 0, TextOut and
  // GetTextMetrics false, GetDeviceCaps 0, SetBkMode 0, GetTextAlign/SetTextAlign kGdiError.
  void FailAt(const std::string& operation, int nth);

  const std::vector<RecordedCall>& calls() const;
  std::vector<RecordedCall> TextOuts() const;
  std::vector<std::string> Texts() const;       // text of every TextOut, in order
  std::vector<std::string> Operations() const;  // operation names in order
  void Clear();                                 // forgets the calls; counts for FailAt stay
  int live_contexts() const;                    // created and not yet deleted
  std::string last_port() const;                // port given to the last CreateDC ("" for null)

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vexla::platform
