/*
 * Passes a message to the registered handler or, without one, writes it to stderr as a line.
 * MessageBox converts its text to UTF-8 and then takes the same path through DeliverMessage.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/encoding.h"

namespace vexla::platform {

namespace {

struct HandlerSlot {
  std::mutex mutex;
  MessageHandler handler = nullptr;
  void* user_data = nullptr;
};

HandlerSlot& Slot() {
  static HandlerSlot slot;
  return slot;
}

}  // namespace

int MessageBox(const void* /*owner*/, const char* text, const char* /*caption*/, unsigned flags) {
  DeliverMessage(Cp1250ToUtf8(text != nullptr ? text : "").c_str(), flags);
  return 1;  // the only button: OK
}

void DeliverMessage(const char* text_utf8, unsigned flags) {
  std::string shown = text_utf8;
  MessageHandler handler;
  void* user_data;
  {
    HandlerSlot& slot = Slot();
    // Handler and user_data are copied as a pair under the lock, which is released before the
    // call, so a handler may itself call SetMessageHandler without deadlock.
    std::lock_guard lock(slot.mutex);
    handler = slot.handler;
    user_data = slot.user_data;
  }
  if (handler != nullptr) {
    handler(shown.c_str(), flags, user_data);
  } else {
    shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
  }
}

void SetMessageHandler(MessageHandler handler, void* user_data) {
  HandlerSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.handler = handler;
  slot.user_data = handler != nullptr ? user_data : nullptr;
}

}  // namespace vexla::platform
