// The PDF device, driver "pdf": PORT is a file, or an existing folder that receives one file
// per document named vexla-YYYYMMDD-HHMMSS-NNN.pdf (an electronic journal of every printout:
// NNN counts up from 001 past any name already taken, so no file is ever replaced). The
// document reaches its file only at a successful EndDoc. The device name's last word names
// the page (page_shape.h): A4, or a receipt roll whose page is as long as the printout.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/devices/cairo_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

std::unique_ptr<Device> CreatePdfDevice(const char* device, const char* port);

// A document rendered as PDF pages and handed, as it is produced, to the derived device's
// output. Shared by the PDF and the CUPS devices.
class PdfRenderer : public CairoDevice {
 public:
  ~PdfRenderer() override;

 protected:
  PdfRenderer(std::shared_ptr<const MonoFont> font, PageShape page)
      : CairoDevice(std::move(font), page) {}

  // A new document's output: prepare it. False fails StartDoc.
  virtual bool OpenOutput() = 0;
  virtual bool WriteOutput(const unsigned char* data, unsigned int length) = 0;
  // The whole document has been written: deliver it.
  virtual bool DeliverOutput() = 0;
  // Drop whatever has been written.
  virtual void DiscardOutput() = 0;

 private:
  bool BeginDocument(const DOCINFO& info) override;
  cairo_surface_t* PageSurface(int width_units, int height_units) override;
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
