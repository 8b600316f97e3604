// Message boxes for the user: a handler the host registered, else standard error.
#pragma once

namespace vexla::platform {

constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;

using MessageHandler = void (*)(const char* text_utf8, unsigned flags, void* user_data);

// Shows text (CP1250) to the user. The owner and caption are accepted for the GDI-like
// interface; there is no owner window here and no caption is shown.
int MessageBox(const void* owner, const char* text, const char* caption, unsigned flags);

// Shows a text already in UTF-8 as MessageBox does: to the host's handler, else to
// standard error.
void DeliverMessage(const char* text_utf8, unsigned flags);

// Installs the host's handler; null restores standard error.
void SetMessageHandler(MessageHandler handler, void* user_data);

}  // namespace vexla::platform
