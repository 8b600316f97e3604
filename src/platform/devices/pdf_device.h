// The PDF device, driver "pdf": PORT is a file, or an existing folder that receives one file
// per document named vexla-YYYYMMDD-HHMMSS-NNN.pdf (an electronic journal of every printout:
// NNN counts up from 001 past any name already taken, so no file is ever replaced). The
// document reaches its file only at a successful EndDoc. The device name's last word names
// the page (page_shape.h): A4, or a receipt roll whose page is as long as the printout.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/devices/cairo_device.h"
#include "platform/devices/pdf_writer.h"
#include "platform/gdi.h"

namespace vexla::platform {

std::unique_ptr<Device> CreatePdfDevice(const char* device, const char* port);

// A document written as PDF pages (pdf_writer.h) and handed, page by page, to the derived
// device's output. Shared by the PDF and the CUPS devices.
class PdfRenderer : public TextPageDevice {
 public:
  ~PdfRenderer() override;

 protected:
  PdfRenderer(std::shared_ptr<const MonoFont> font, PageShape page)
      : TextPageDevice(std::move(font), page) {}

  // A new document's output: prepare it. False fails StartDoc.
  virtual bool OpenOutput() = 0;
  virtual bool WriteOutput(const char* data, std::size_t length) = 0;
  // The whole document has been written: deliver it.
  virtual bool DeliverOutput() = 0;
  // Drop whatever has been written.
  virtual void DiscardOutput() = 0;

 private:
  bool BeginDocument(const DOCINFO& info) override;
  bool DrawPage() override;
  // Writes a page of height_units holding the texts and hands it to the output.
  bool WritePage(const std::vector<DrawnText>& texts, int height_units);
  bool FinishDocument() override;
  void AbandonDocument() override;
  // Hands what the writer produced to the output.
  bool Flush();

  std::optional<PdfWriter> writer_;
};

}  // namespace vexla::platform
