// The standard streams for the Windows build until the platform layer has its own Windows back
// end; the launcher's build adds this file to vantae-platform only while platform/src has none.

#include <windows.h>

#include "platform/streams.h"

namespace platform {

OutputStream OutputStream::standard(StandardStream stream) {
  DWORD which = stream == StandardStream::kInput    ? STD_INPUT_HANDLE
                : stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  return OutputStream(reinterpret_cast<std::intptr_t>(GetStdHandle(which)));
}

void OutputStream::write_best_effort(std::string_view bytes) const {
  auto handle = reinterpret_cast<HANDLE>(handle_);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace platform
