// vexla-registerd: the register service of one settings file. Started by libvexla.so when a
// program attaches and none runs; ends when no program has been connected for a while.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exports/service/server.h"

int main(int argc, char** argv) {
  vexla::service::ServiceOptions options;
  if (const char* idle = std::getenv("VEXLA_SERVICE_IDLE_MS")) options.idle_ms = std::atoi(idle);
  if (options.idle_ms <= 0) options.idle_ms = 2000;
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
  return vexla::service::RunService(options);
}
