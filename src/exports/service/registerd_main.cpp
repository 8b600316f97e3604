// vexla-registerd: the register service of one settings file. Started by libvexla.so when a
// program attaches and none runs, or by systemd on its socket (LISTEN_FDS); ends when no
// program has been connected for a while.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports/service/server.h"
#include "platform/register_lock.h"

namespace {

// The socket systemd hands over: the first of LISTEN_FDS, when they are meant for this
// process.
int ActivationSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  if (pid == nullptr || count == nullptr || std::atol(pid) != static_cast<long>(getpid()) ||
      std::atoi(count) < 1) {
    return -1;
  }
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return 3;  // SD_LISTEN_FDS_START
}

}  // namespace

int main(int argc, char** argv) {
  vexla::service::ServiceOptions options;
  options.idle_ms = vexla::service::MillisecondsOf("VEXLA_SERVICE_IDLE_MS", 2000);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--settings") == 0) {
      options.settings_file = argv[i + 1];
    } else if (std::strcmp(argv[i], "--ready-fd") == 0) {
      options.ready_fd = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "vexla-registerd: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (options.settings_file.empty() || options.settings_file[0] != '/') {
    std::fprintf(stderr, "usage: vexla-registerd --settings /absolute/vexla.ini [--ready-fd N]\n");
    return 2;
  }
  // The register is known by its file's resolved path, whoever started the service.
  options.settings_file = vexla::platform::ResolvedPath(options.settings_file);
  options.listen_fd = ActivationSocket();
  return vexla::service::RunService(options);
}
