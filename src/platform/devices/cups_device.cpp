#include "platform/devices/cups_device.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/devices/c_handle.h"
#include "platform/devices/pdf_device.h"
#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

// A server that does not answer within this long counts as unreachable.
constexpr int kConnectTimeoutMs = 5000;

void FreeOneDest(cups_dest_t* dest) {
  cupsFreeDests(1, dest);
}

using HttpPtr = CHandle<http_t, httpClose>;
using DestPtr = CHandle<cups_dest_t, FreeOneDest>;
using DestInfoPtr = CHandle<cups_dinfo_t, cupsFreeDestInfo>;
using IppPtr = CHandle<ipp_t, ippDelete>;

// A connection of our own to the server libcups names (CUPS_SERVER, client.conf or the
// local default) rather than libcups' shared one. A local socket that does not exist is not
// asked for at all: libcups would go on to try other addresses.
HttpPtr ConnectTo(const std::string& server) {
  if (server.empty()) return nullptr;
  if (server[0] == '/') {
    struct stat status {};
    if (file_ops().stat(server.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
      return nullptr;
    }
  }
  return HttpPtr(httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                              1, kConnectTimeoutMs, nullptr));
}

std::string CurrentServer() {
  const char* server = cupsServer();
  return server != nullptr ? server : "";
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
PageSize MediaPageSize(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  if (auto chosen = SizeOfMedia(cupsGetOption(CUPS_MEDIA, dest->num_options, dest->options))) {
    return *chosen;
  }
  ipp_attribute_t* media = cupsFindDestDefault(http, dest, info, CUPS_MEDIA);
  if (media != nullptr) {
    if (auto size = SizeOfMedia(ippGetString(media, 0, nullptr))) return *size;
  }
  return kA4;
}

// What a register would otherwise ask of CUPS for every receipt, asked once: the connection
// to the server stays open, and each queue's destination, its attributes and its page size
// are kept until the server changes or a job on the queue fails (then all are asked anew).
class CupsSession {
 public:
  static CupsSession& Instance() {
    static auto* session = new CupsSession;
    return *session;
  }

  std::optional<PageSize> QueuePageSize(const std::string& queue) {
    std::lock_guard lock(mutex_);
    const Queue* known = Find(queue);
    if (known == nullptr) return std::nullopt;
    return known->page;
  }

  std::string DefaultDestination() {
    std::lock_guard lock(mutex_);
    if (!Connected()) return "";
    DestPtr dest(cupsGetNamedDest(http_.get(), nullptr, nullptr));
    // No answer may be a server gone as well as no default: ask on a new connection next time.
    if (dest == nullptr) Disconnect();
    if (dest == nullptr || dest->name == nullptr || *dest->name == '\0') return "";
    return dest->name;
  }

  // One Print-Job request carrying the document: one round trip to the server instead of
  // the two of Create-Job and Send-Document.
  bool Submit(const std::string& queue, const char* title, const std::string& pdf) {
    std::lock_guard lock(mutex_);
    const Queue* known = Find(queue);
    Delivery delivery = known != nullptr ? PrintJob(*known, title, pdf) : Delivery::kNotSent;
    if (delivery == Delivery::kNotSent) {
      // The kept connection may have been closed by the server. The request did not get
      // through, so no job was made and asking again on a new connection cannot print twice.
      Forget(queue);
      known = Find(queue);
      delivery = known != nullptr ? PrintJob(*known, title, pdf) : Delivery::kNotSent;
    }
    const bool sent = delivery == Delivery::kAccepted;
    if (!sent) {
      RecordError(ErrorCode::kPrinter, "CUPS did not accept the job for " + queue + ": " +
                                           cupsLastErrorString());
      Forget(queue);
    }
    return sent;
  }

 private:
  struct Queue {
    DestPtr dest;
    DestInfoPtr info;
    PageSize page;
  };

  // Connected to the server libcups names now; a new server forgets everything known.
  bool Connected() {
    std::string server = CurrentServer();
    if (server != server_) {
      Disconnect();
      queues_.clear();
      server_ = server;
    }
    if (http_ == nullptr) http_ = ConnectTo(server_);
    return http_ != nullptr;
  }
  void Disconnect() { http_.reset(); }
  void Forget(const std::string& queue) {
    queues_.erase(queue);
    Disconnect();
  }

  // The queue as the server describes it, asked once; null when it cannot be asked.
  const Queue* Find(const std::string& queue) {
    if (!Connected()) return nullptr;
    if (auto found = queues_.find(queue); found != queues_.end()) return &found->second;
    DestPtr dest(cupsGetNamedDest(http_.get(), queue.c_str(), nullptr));
    if (dest == nullptr) {
      // The connection may have been closed by the server: ask once more on a new one.
      Disconnect();
      if (!Connected()) return nullptr;
      dest.reset(cupsGetNamedDest(http_.get(), queue.c_str(), nullptr));
      if (dest == nullptr) return nullptr;
    }
    DestInfoPtr info(cupsCopyDestInfo(http_.get(), dest.get()));
    if (info == nullptr) return nullptr;
    PageSize page = MediaPageSize(http_.get(), dest.get(), info.get());
    Queue& known = queues_[queue];
    known = Queue{std::move(dest), std::move(info), page};
    return &known;
  }

  enum class Delivery { kAccepted, kRefused, kNotSent };

  Delivery PrintJob(const Queue& queue, const char* title, const std::string& pdf) {
    const char* uri = cupsGetOption("printer-uri-supported", queue.dest->num_options,
                                    queue.dest->options);
    if (uri == nullptr) return Delivery::kRefused;
    IppPtr request(ippNewRequest(IPP_OP_PRINT_JOB));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                 nullptr, cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                 nullptr, CUPS_FORMAT_PDF);
    const std::string resource = "/printers/" + std::string(queue.dest->name);
    // Sent chunked: given a length, libcups 2.4 did not read the server's answer here.
    http_status_t status =
        cupsSendRequest(http_.get(), request.get(), resource.c_str(), CUPS_LENGTH_VARIABLE);
    if (status != HTTP_STATUS_CONTINUE) return Delivery::kNotSent;
    status = cupsWriteRequestData(http_.get(), pdf.data(), pdf.size());
    // The answer is read after a failed write too, so the connection stays usable.
    IppPtr response(cupsGetResponse(http_.get(), resource.c_str()));
    const bool accepted = status == HTTP_STATUS_CONTINUE && response != nullptr &&
                          Succeeded(ippGetStatusCode(response.get()));
    return accepted ? Delivery::kAccepted : Delivery::kRefused;
  }

  std::mutex mutex_;
  std::string server_;
  HttpPtr http_;
  std::map<std::string, Queue> queues_;
};

// Renders the document into memory and submits it whole at EndDoc.
class CupsDevice final : public PdfRenderer {
 public:
  CupsDevice(std::shared_ptr<const MonoFont> font, PageShape page, std::string queue)
      : PdfRenderer(std::move(font), page), queue_(std::move(queue)) {}

 private:
  bool OpenOutput() override {
    pdf_.clear();
    return true;
  }
  bool WriteOutput(const char* data, std::size_t length) override {
    pdf_.append(data, length);
    return true;
  }
  bool DeliverOutput() override {
    const char* title = document_name().empty() ? "Vexla" : document_name().c_str();
    bool submitted = CupsSession::Instance().Submit(queue_, title, pdf_);
    pdf_.clear();
    return submitted;
  }
  void DiscardOutput() override { pdf_.clear(); }

  std::string queue_;
  std::string pdf_;
};

}  // namespace

bool CupsQueuePageSize(const char* queue, PageSize* size) {
  if (queue == nullptr || *queue == '\0') return false;
  std::optional<PageSize> page = CupsSession::Instance().QueuePageSize(queue);
  if (!page) return false;
  *size = *page;
  return true;
}

std::unique_ptr<Device> CreateCupsDevice(const char* device, const char* /*port*/) {
  PageShape page;
  if (!CupsQueuePageSize(device, &page.size)) {
    RecordError(ErrorCode::kPrinter, std::string("no CUPS queue ") +
                                         (device != nullptr ? device : "named") + " at " +
                                         CurrentServer());
    return nullptr;
  }
  std::shared_ptr<const MonoFont> font = FontForPage(page);
  if (font == nullptr) return nullptr;
  return std::make_unique<CupsDevice>(std::move(font), page, device);
}

std::string CupsDefaultPrinter() {
  std::string name = CupsSession::Instance().DefaultDestination();
  return name.empty() ? "" : name + ",cups";
}

}  // namespace vexla::platform
