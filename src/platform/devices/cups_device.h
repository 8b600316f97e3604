// The CUPS device, driver "cups": DEVICE is the name of a CUPS queue. The document is rendered
// as the PDF device renders it, on the queue's default media size when the queue reports one
// (else A4), and submitted at EndDoc as one PDF job titled with the document name. CreateDC
// fails when the server cannot be reached or has no such queue; EndDoc fails when the server
// cannot be reached by then or refuses the job (a queue rejecting jobs, for one).
//
// The connection to the server and what each queue is (its destination, attributes and page
// size) are kept for the process and asked anew when the server changes or a job fails.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/cairo_device.h"
#include "platform/gdi.h"

namespace vexla::platform {

std::unique_ptr<Device> CreateCupsDevice(const char* device, const char* port);

// Submits bytes to queue as one raw job (passed to the printer untouched), or with null
// bytes only checks that the server knows the queue; false with the reason recorded.
bool SubmitRawCupsJob(const char* queue, const std::string* bytes);

// The CUPS default destination as the printer text "NAME,cups"; "" when no server can be
// reached or it names no default. A server given as a local socket that does not exist
// gives "" at once.
std::string CupsDefaultPrinter();

// The default media size of queue, if the server reports one (else A4). For tests and
// diagnostics; false when the queue cannot be asked.
bool CupsQueuePageSize(const char* queue, PageSize* size);

}  // namespace vexla::platform
