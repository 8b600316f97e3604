#include "platform/devices/cups_device.h"

#include <cups/cups.h>
#include <cups/pwg.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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

  // One Print-Job request carrying the document (of the MIME type format): one round trip
  // to the server instead of the two of Create-Job and Send-Document.
  bool Submit(const std::string& queue, const char* title, const std::string& pdf,
              const char* format = CUPS_FORMAT_PDF) {
    std::lock_guard lock(mutex_);
    refusal_.clear();
    const Queue* known = Find(queue);
    Delivery delivery =
        known != nullptr ? PrintJob(*known, title, pdf, format) : Delivery::kNotSent;
    if (delivery == Delivery::kNotSent) {
      // The kept connection may have been closed by the server. The request did not get
      // through, so no job was made and asking again on a new connection cannot print twice.
      Forget(queue);
      known = Find(queue);
      delivery = known != nullptr ? PrintJob(*known, title, pdf, format) : Delivery::kNotSent;
    }
    const bool sent = delivery == Delivery::kAccepted;
    if (!sent) {
      RecordError(ErrorCode::kPrinter, "CUPS did not accept the job for " + queue + ": " +
                                           (refusal_.empty() ? cupsLastErrorString() : refusal_));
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

  enum class Delivery { kAccepted, kRefused, kNotSent, kNeedsNegotiation };

  Delivery PrintJob(const Queue& queue, const char* title, const std::string& pdf,
                    const char* format) {
    const char* uri = cupsGetOption("printer-uri-supported", queue.dest->num_options,
                                    queue.dest->options);
    if (uri == nullptr) return Delivery::kRefused;
    IppPtr request(ippNewRequest(IPP_OP_PRINT_JOB));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                 nullptr, cupsUser());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                 nullptr, format);
    const std::string resource = "/printers/" + std::string(queue.dest->name);
    Delivery delivery = PostWhole(request.get(), resource, pdf);
    if (delivery == Delivery::kNeedsNegotiation) {
      delivery = PostNegotiated(request.get(), resource, pdf);
    }
    return delivery;
  }

  // The request and the document in one POST of known length, not waiting for the server's
  // "100 Continue" first: a round trip less. A server that wants authentication (or
  // encryption) answers before creating a job; that is left to libcups.
  Delivery PostWhole(ipp_t* request, const std::string& resource, const std::string& pdf) {
    // A kept connection that the server has closed reads as ready (end of file) while idle:
    // connect anew before sending, since a request sent whole cannot be told apart from one
    // that made a job once the answer fails to come.
    if (httpWait(http_.get(), 0) != 0) return Delivery::kNotSent;
    std::string body;
    if (ippWriteIO(&body, &AppendToString, 1, nullptr, request) != IPP_STATE_DATA) {
      return Refused("the request cannot be encoded");
    }
    body += pdf;
    http_t* http = http_.get();
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, body.size());
    httpSetExpect(http, HTTP_STATUS_NONE);
    if (httpPost(http, resource.c_str()) != 0) return Delivery::kNotSent;
    if (httpWrite2(http, body.data(), body.size()) != static_cast<ssize_t>(body.size()) ||
        httpFlushWrite(http) < 0) {
      return Refused("the request could not be sent");
    }
    http_status_t status;
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_FORBIDDEN ||
        status == HTTP_STATUS_UPGRADE_REQUIRED) {
      httpFlush(http);
      return Delivery::kNeedsNegotiation;
    }
    if (status != HTTP_STATUS_OK) {
      httpFlush(http);
      return Refused(status == HTTP_STATUS_ERROR ? "no answer" : httpStatus(status));
    }
    // The answer read whole, in as few reads as the socket allows, and parsed from memory.
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = httpRead2(http, buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    IppPtr response(ippNew());
    Reader reader{answer, 0};
    const bool parsed =
        ippReadIO(&reader, &ReadFromString, 1, nullptr, response.get()) == IPP_STATE_DATA;
    if (!parsed) return Refused("the answer cannot be read");
    const ipp_status_t answered = ippGetStatusCode(response.get());
    if (Succeeded(answered)) return Delivery::kAccepted;
    const char* message = ippGetString(
        ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT), 0, nullptr);
    return Refused(message != nullptr ? message : ippErrorString(answered));
  }

  // The job was not made, for the reason given.
  Delivery Refused(std::string why) {
    refusal_ = std::move(why);
    return Delivery::kRefused;
  }

  // libcups' own exchange, which answers a server's demand for authentication.
  Delivery PostNegotiated(ipp_t* request, const std::string& resource, const std::string& pdf) {
    // Sent chunked: given a length, libcups 2.4 did not read the server's answer here.
    http_status_t status =
        cupsSendRequest(http_.get(), request, resource.c_str(), CUPS_LENGTH_VARIABLE);
    if (status != HTTP_STATUS_CONTINUE) return Delivery::kRefused;
    status = cupsWriteRequestData(http_.get(), pdf.data(), pdf.size());
    // The answer is read after a failed write too, so the connection stays usable.
    IppPtr response(cupsGetResponse(http_.get(), resource.c_str()));
    const bool accepted = status == HTTP_STATUS_CONTINUE && response != nullptr &&
                          Succeeded(ippGetStatusCode(response.get()));
    return accepted ? Delivery::kAccepted : Delivery::kRefused;
  }

  struct Reader {
    const std::string& data;
    std::size_t at;
  };
  static ssize_t AppendToString(void* context, ipp_uchar_t* data, size_t length) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
    return static_cast<ssize_t>(length);
  }
  static ssize_t ReadFromString(void* context, ipp_uchar_t* data, size_t length) {
    auto* reader = static_cast<Reader*>(context);
    const std::size_t n = std::min(length, reader->data.size() - reader->at);
    std::memcpy(data, reader->data.data() + reader->at, n);
    reader->at += n;
    return static_cast<ssize_t>(n);
  }

  std::mutex mutex_;
  // Why the last job was refused, where libcups was not the one to say it.
  std::string refusal_;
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

bool SubmitRawCupsJob(const char* queue, const std::string* bytes) {
  if (queue == nullptr || *queue == '\0') {
    RecordError(ErrorCode::kPrinter, "the printer port names no CUPS queue");
    return false;
  }
  if (bytes == nullptr) {
    PageSize ignored;
    if (CupsQueuePageSize(queue, &ignored)) return true;
    RecordError(ErrorCode::kPrinter,
                std::string("no CUPS queue ") + queue + " at " + CurrentServer());
    return false;
  }
  return CupsSession::Instance().Submit(queue, "Vexla", *bytes, CUPS_FORMAT_RAW);
}

std::string CupsDefaultPrinter() {
  std::string name = CupsSession::Instance().DefaultDestination();
  return name.empty() ? "" : name + ",cups";
}

}  // namespace vexla::platform
