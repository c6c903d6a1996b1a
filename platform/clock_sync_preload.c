// The kernel's clock synchronisation status as a test decides it, for tests that run a whole
// program: preloaded (LD_PRELOAD), it answers the reads of adjtimex and ntp_adjtime from the file
// ZUVI_TEST_CLOCK_SYNC_FILE names: synchronised when it holds "synchronised", unsynchronised
// otherwise (no file included). A call that would change the clock fails with EPERM.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/timex.h>

static int Synchronised(void) {
  const char* path = getenv("ZUVI_TEST_CLOCK_SYNC_FILE");
  if (path == NULL) return 0;
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  static const char kWord[] = "synchronised";
  char text[sizeof kWord] = {0};
  const size_t n = fread(text, 1, sizeof kWord - 1, f);
  fclose(f);
  return n == sizeof kWord - 1 && memcmp(text, kWord, n) == 0;
}

int adjtimex(struct timex* tx) {
  if (tx->modes != 0) {
    errno = EPERM;
    return -1;
  }
  const int synchronised = Synchronised();
  memset(tx, 0, sizeof *tx);
  tx->status = synchronised ? STA_PLL : STA_UNSYNC;
  // As the kernel keeps them: the error bound at its limit while unsynchronised.
  tx->maxerror = synchronised ? 1000 : 16000000;
  tx->esterror = tx->maxerror;
  return synchronised ? TIME_OK : TIME_ERROR;
}

int ntp_adjtime(struct timex* tx) { return adjtimex(tx); }
