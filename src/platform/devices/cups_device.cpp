#include "platform/devices/cups_device.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "platform/devices/pdf_device.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

// A server that does not answer within this long counts as unreachable.
constexpr int kConnectTimeoutMs = 5000;

struct HttpDeleter {
  void operator()(http_t* http) const { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;

struct DestDeleter {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

struct DestInfoDeleter {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfoPtr = std::unique_ptr<cups_dinfo_t, DestInfoDeleter>;

// A connection of our own to the server libcups names (CUPS_SERVER, client.conf or the
// local default) rather than libcups' shared one, so that every job sees the server as it is
// now. A local socket that does not exist is not asked for at all: libcups would go on to
// try other addresses.
HttpPtr ConnectToServer() {
  const char* server = cupsServer();
  if (server == nullptr || *server == '\0') return nullptr;
  if (server[0] == '/') {
    struct stat status {};
    if (file_ops().stat(server, &status) != 0 || !S_ISSOCK(status.st_mode)) return nullptr;
  }
  return HttpPtr(httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr));
}

bool Succeeded(ipp_status_t status) {
  return status < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

std::optional<PageSize> SizeOfMedia(const char* media) {
  if (media == nullptr || *media == '\0') return std::nullopt;
  pwg_media_t* pwg = pwgMediaForPWG(media);
  if (pwg == nullptr) pwg = pwgMediaForLegacy(media);
  if (pwg == nullptr) pwg = pwgMediaForPPD(media);
  if (pwg == nullptr || pwg->width <= 0 || pwg->length <= 0) return std::nullopt;
  return PageSize{pwg->width / 100.0, pwg->length / 100.0};
}

// The media the user chose for the queue (lpoptions), else the queue's "media-default".
// (cupsGetDestMediaDefault is no help: without a chosen media it answers US Letter.)
PageSize MediaPageSize(http_t* http, cups_dest_t* dest) {
  if (auto chosen = SizeOfMedia(cupsGetOption(CUPS_MEDIA, dest->num_options, dest->options))) {
    return *chosen;
  }
  DestInfoPtr info(cupsCopyDestInfo(http, dest));
  if (info != nullptr) {
    ipp_attribute_t* media = cupsFindDestDefault(http, dest, info.get(), CUPS_MEDIA);
    if (media != nullptr) {
      if (auto size = SizeOfMedia(ippGetString(media, 0, nullptr))) return *size;
    }
  }
  return kA4;
}

// Renders the document into memory and submits it whole at EndDoc.
class CupsDevice final : public PdfRenderer {
 public:
  CupsDevice(std::unique_ptr<MonoFont> font, PageSize page, std::string queue)
      : PdfRenderer(std::move(font), page), queue_(std::move(queue)) {}

 private:
  bool OpenOutput() override {
    pdf_.clear();
    return true;
  }
  bool WriteOutput(const unsigned char* data, unsigned int length) override {
    pdf_.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  bool DeliverOutput() override {
    bool submitted = Submit();
    pdf_.clear();
    return submitted;
  }
  void DiscardOutput() override { pdf_.clear(); }

  bool Submit() {
    HttpPtr http = ConnectToServer();
    if (http == nullptr) return false;
    const char* title = document_name().empty() ? "Vexla" : document_name().c_str();
    int job = cupsCreateJob(http.get(), queue_.c_str(), title, 0, nullptr);
    if (job <= 0) return false;
    bool sent = cupsStartDocument(http.get(), queue_.c_str(), job, title, CUPS_FORMAT_PDF, 1) ==
                HTTP_STATUS_CONTINUE;
    if (sent) {
      sent = cupsWriteRequestData(http.get(), pdf_.data(), pdf_.size()) == HTTP_STATUS_CONTINUE;
      // Finishing also reads the server's answer; it must come after a failed write too.
      sent = Succeeded(cupsFinishDocument(http.get(), queue_.c_str())) && sent;
    }
    if (!sent) cupsCancelJob2(http.get(), queue_.c_str(), job, 0);
    return sent;
  }

  std::string queue_;
  std::string pdf_;
};

}  // namespace

bool CupsQueuePageSize(const char* queue, PageSize* size) {
  if (queue == nullptr || *queue == '\0') return false;
  HttpPtr http = ConnectToServer();
  if (http == nullptr) return false;
  DestPtr dest(cupsGetNamedDest(http.get(), queue, nullptr));
  if (dest == nullptr) return false;
  *size = MediaPageSize(http.get(), dest.get());
  return true;
}

std::unique_ptr<Device> CreateCupsDevice(const char* device, const char* /*port*/) {
  PageSize page;
  if (!CupsQueuePageSize(device, &page)) return nullptr;
  std::unique_ptr<MonoFont> font = MonoFont::Load(kCairoFontFamily, CairoCharAdvanceForPage(page));
  if (font == nullptr) return nullptr;
  return std::make_unique<CupsDevice>(std::move(font), page, device);
}

std::string CupsDefaultPrinter() {
  HttpPtr http = ConnectToServer();
  if (http == nullptr) return "";
  DestPtr dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
  if (dest == nullptr || dest->name == nullptr || *dest->name == '\0') return "";
  return std::string(dest->name) + ",cups";
}

}  // namespace vexla::platform
