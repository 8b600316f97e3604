// The PDF device, driver "pdf": PORT is a file, or an existing folder that receives one file
// per document named vexla-YYYYMMDD-HHMMSS-NNN.pdf (an electronic journal of every printout:
// NNN counts up from 001 past any name already taken, so no file is ever replaced). The
// document reaches its file only at a successful EndDoc.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

std::unique_ptr<Device> CreatePdfDevice(const char* device, const char* port);

// A file being written beside its final place under a hidden temporary name; removed when
// destroyed unless it was moved to its final name.
class PendingFile {
 public:
  // Null when no file can be created in folder.
  static std::unique_ptr<PendingFile> Create(const std::string& folder);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool Write(const void* data, std::size_t size);
  // Flushes the file to disk, closes it and renames it to path (replacing path).
  bool MoveTo(const std::string& path);

 private:
  PendingFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void Close();
  std::string path_;
  int fd_ = -1;
  bool moved_ = false;
};

// Claims the first free journal number in folder for a document started at `when`: for
// NNN = 001, 002, ... it creates (exclusively, never replacing anything) the files
// vexla-YYYYMMDD-HHMMSS-NNN<suffix> for every suffix, and gives their paths. Empty when
// none can be claimed. The claimed files are empty place-holders, to be renamed over.
std::vector<std::string> ClaimJournalNames(const std::string& folder, const std::tm& when,
                                           const std::vector<std::string>& suffixes);
// Removes place-holders claimed for a document that could not be delivered.
void ReleaseJournalNames(const std::vector<std::string>& paths);

// A document rendered as PDF pages and handed, as it is produced, to the derived device's
// output. Shared by the PDF and the CUPS devices.
class PdfRenderer : public CairoDevice {
 public:
  ~PdfRenderer() override;

 protected:
  PdfRenderer(std::unique_ptr<MonoFont> font, PageSize page) : CairoDevice(std::move(font), page) {}

  // A new document's output: prepare it. False fails StartDoc.
  virtual bool OpenOutput() = 0;
  virtual bool WriteOutput(const unsigned char* data, unsigned int length) = 0;
  // The whole document has been written: deliver it.
  virtual bool DeliverOutput() = 0;
  // Drop whatever has been written.
  virtual void DiscardOutput() = 0;

 private:
  bool BeginDocument(const DOCINFO& info) override;
  cairo_surface_t* PageSurface() override { return surface_; }
  double surface_units_per_inch() const override { return 72.0; }
  bool FinishPage(cairo_t* cr) override;
  bool FinishDocument() override;
  void AbandonDocument() override;

  static cairo_status_t WriteThunk(void* closure, const unsigned char* data, unsigned int length);
  void DestroySurface();

  cairo_surface_t* surface_ = nullptr;
  bool discarding_ = false;
  bool write_failed_ = false;
};

}  // namespace vexla::platform
