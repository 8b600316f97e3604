// A small device layer in the manner of a printing GDI: a device context per print job,
// documents of pages, and text drawn at device coordinates with the device's own font.
// Devices are chosen by driver name; each driver is a factory registered here.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vexla::platform {

// GetDeviceCaps indices.
constexpr int HORZSIZE = 4;  // printable width, millimetres
constexpr int VERTSIZE = 6;  // printable height, millimetres
constexpr int HORZRES = 8;   // printable width, device units
constexpr int VERTRES = 10;  // printable height, device units
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

// Text alignment flags. Horizontal: left 0, right 2, centre 6; vertical: top 0, bottom 8,
// baseline 24; update of the current position: 1.
constexpr unsigned TA_NOUPDATECP = 0;
constexpr unsigned TA_UPDATECP = 1;
constexpr unsigned TA_LEFT = 0;
constexpr unsigned TA_RIGHT = 2;
constexpr unsigned TA_CENTER = 6;
constexpr unsigned TA_TOP = 0;
constexpr unsigned TA_BOTTOM = 8;
constexpr unsigned TA_BASELINE = 24;

// GetTextAlign / SetTextAlign result on failure.
constexpr unsigned kGdiError = 0xFFFFFFFFu;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

struct TEXTMETRIC {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
};

// What the print job tells a device about the register before the first page: the receipt's
// width in characters and the printer's settings ([Drukarka] key to value, "" for a key that
// is absent). The devices that print pictures need neither.
struct PrinterSetUp {
  int columns = 40;
  std::function<std::string(const char* key)> setting;
};

struct DOCINFO {
  int cbSize = sizeof(DOCINFO);
  const char* lpszDocName = nullptr;
  const char* lpszOutput = nullptr;
};

// One device context. Results follow the GDI conventions: StartDoc > 0 on success,
// EndDoc/EndPage >= 0 on success, StartPage != 0 on success, TextOut true on success.
class Device {
 public:
  virtual ~Device() = default;
  virtual int StartDoc(const DOCINFO& info) = 0;
  virtual int EndDoc() = 0;
  virtual int StartPage() = 0;
  virtual int EndPage() = 0;
  virtual int GetDeviceCaps(int index) = 0;
  virtual bool GetTextMetrics(TEXTMETRIC& metrics) = 0;
  // Text is CP1250 bytes; length bytes of it are drawn.
  virtual bool TextOut(int x, int y, const char* text, int length) = 0;

  // False, with the reason recorded, when the device cannot print that register's receipts.
  virtual bool SetUp(const PrinterSetUp& /*setup*/) { return true; }
  // Returns the previous mode. (Defined here, so that devices built into a module of their
  // own need nothing of this library's.)
  virtual int SetBkMode(int mode) {
    int previous = background_mode_;
    background_mode_ = mode;
    return previous;
  }
  virtual unsigned GetTextAlign() { return text_align_; }
  // Returns the previous flags.
  virtual unsigned SetTextAlign(unsigned flags) {
    unsigned previous = text_align_;
    text_align_ = flags;
    return previous;
  }

 protected:
  int background_mode_ = OPAQUE;
  unsigned text_align_ = TA_LEFT | TA_TOP | TA_NOUPDATECP;
};

using HDC = Device*;

// Makes the device for (device name, port); null when it cannot be started. Either name
// may be null.
using DriverFactory = std::function<std::unique_ptr<Device>(const char* device, const char* port)>;

// Registers (or replaces) the driver of that name; names match ignoring ASCII case.
void RegisterDriver(const std::string& name, DriverFactory factory);
void UnregisterDriver(const std::string& name);

// The GDI-like calls on a device context. Each accepts a null context and then fails.
HDC CreateDC(const char* driver, const char* device, const char* port, const void* init_data);
bool DeleteDC(HDC dc);
int StartDoc(HDC dc, const DOCINFO* info);
int EndDoc(HDC dc);
int StartPage(HDC dc);
int EndPage(HDC dc);
int GetDeviceCaps(HDC dc, int index);
bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
int SetBkMode(HDC dc, int mode);
unsigned GetTextAlign(HDC dc);
unsigned SetTextAlign(HDC dc, unsigned flags);
bool TextOut(HDC dc, int x, int y, const char* text, int length);
bool SetUpDevice(HDC dc, const PrinterSetUp& setup);

// Owns a device context and deletes it when released or destroyed.
class DeviceContext {
 public:
  DeviceContext() = default;
  explicit DeviceContext(HDC dc) : dc_(dc) {}
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;
  DeviceContext(DeviceContext&& other) noexcept : dc_(other.dc_) { other.dc_ = nullptr; }
  DeviceContext& operator=(DeviceContext&& other) noexcept;
  ~DeviceContext() { Reset(); }

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }
  // Deletes the held context (if any) and holds dc instead.
  void Reset(HDC dc = nullptr);

 private:
  HDC dc_ = nullptr;
};

}  // namespace vexla::platform
