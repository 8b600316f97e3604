/* A register program built against an installed vexla: a receipt on a text printer, its
 * books, and the library's answers checked against the installed header. Exit status 0 when
 * every answer is the one expected; otherwise the first difference is named. It prints the
 * service program the library starts, and when the register is served (VEXLA_SERVICE not
 * off) it checks that the service counts this program's user. */
#define _POSIX_C_SOURCE 200809L /* getpid */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <vexla/vexla.h>

static int fail(const char* what) {
  fprintf(stderr, "consumer: %s (%s)\n", what, vexla_last_error_text());
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: consumer SETTINGS_FILE_AT_LOAD PAPER_FILE");
  /* Where the installed library placed the books when it was loaded. */
  if (strcmp(vexla_settings_file(), argv[1]) != 0) {
    fprintf(stderr, "consumer: settings file %s, expected %s\n", vexla_settings_file(), argv[1]);
    return 1;
  }
  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", VEXLA_VERSION_MAJOR, VEXLA_VERSION_MINOR,
           VEXLA_VERSION_PATCH);
  if (strcmp(vexla_version(), version) != 0 || strcmp(version, VEXLA_VERSION_STRING) != 0) {
    return fail("the library's version is not the header's");
  }

  const char* books = getenv("CONSUMER_BOOKS");
  if (books == NULL || !vexla_set_settings_file(books)) return fail("cannot choose the books");
  char printer[512];
  snprintf(printer, sizeof printer, "Kasa,text,%s", argv[2]);
  if (!vexla_profile_write(books, "Drukarka", "Paragony", printer)) return fail("no printer");

  if (!_Init("Rano", 0, 1, "K01")) return fail("_Init");
  const char* mode = getenv("VEXLA_SERVICE");
  if (mode == NULL || strcmp(mode, "off") != 0) {
    char status[1024];
    char attached[64];
    snprintf(attached, sizeof attached, "program %ld 1 ", (long)getpid());
    if (vexla_service_status(status, sizeof status) <= 0 || strstr(status, attached) == NULL) {
      return fail("the register service does not count this program");
    }
  }
  _PTU(23, 8, 5, 0);
  const char* header[] = {"Kasa 1", NULL};
  if (!_NowyParagon(header)) return fail("_NowyParagon");
  if (!_Pozycja("Chleb", 2, VEXLA_KLASA_C, 4.50L)) return fail("_Pozycja");
  long double due = 0;
  const char* footer[] = {
      "Dzi\xea"
      "kujemy!",
      NULL};
  const int32_t number = _KlientPlaci(0, &due, footer, 0);
  if (number != 1 || due != 9.0L) return fail("_KlientPlaci: not receipt 1 for 9.00");
  if (_StanKasy() != 9.0L) return fail("_StanKasy");
  _DF_Shutdown();
  printf("receipt %d for %.2Lf\nservice %s\n", number, due, vexla_service_program());
  return 0;
}
