// The kernel's clock synchronisation status as a test decides it, and time that passes unseen as
// a test says, for tests that run a whole program. Preloaded (LD_PRELOAD):
// - it answers the reads of adjtimex and ntp_adjtime from the file ZUVI_TEST_CLOCK_SYNC_FILE
//   names: synchronised when it holds "synchronised", unsynchronised otherwise (no file
//   included). A call that would change the clock fails with EPERM;
// - the wall clock (CLOCK_REALTIME) and the boot clock (CLOCK_BOOTTIME) read later by the
//   milliseconds the file ZUVI_TEST_CLOCK_PASSED_FILE holds (none without it), as after a
//   suspension of the machine: time passed that the monotonic clock did not count.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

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

// What ZUVI_TEST_CLOCK_PASSED_FILE says has passed, in milliseconds. Read without allocating:
// an allocator may read the clock itself.
static long long PassedMs(void) {
  const char* path = getenv("ZUVI_TEST_CLOCK_PASSED_FILE");
  if (path == NULL) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? strtoll(text, NULL, 10) : 0;
}

typedef int (*ClockGettime)(clockid_t, struct timespec*);
static ClockGettime next_clock_gettime;

// The clock_gettime after this one (libfaketime's, when it is preloaded next), looked up once the
// program's allocator is ready: the lookup allocates, and the sanitizers' allocators read the
// clock as they start, before it.
__attribute__((constructor)) static void FindNextClock(void) {
  void* found = dlsym(RTLD_NEXT, "clock_gettime");
  ClockGettime next = NULL;
  memcpy(&next, &found, sizeof next);  // POSIX's object-to-function pointer conversion
  __atomic_store_n(&next_clock_gettime, next, __ATOMIC_RELEASE);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  const ClockGettime next = __atomic_load_n(&next_clock_gettime, __ATOMIC_ACQUIRE);
  // Until then, the kernel's.
  const int r = next != NULL ? next(id, ts) : (int)syscall(SYS_clock_gettime, id, ts);
  if (r != 0 || (id != CLOCK_REALTIME && id != CLOCK_BOOTTIME)) return r;
  const long long ms = PassedMs();
  long long nsec = ts->tv_nsec + (ms % 1000) * 1000000;
  ts->tv_sec += ms / 1000 + nsec / 1000000000;
  ts->tv_nsec = nsec % 1000000000;
  if (ts->tv_nsec < 0) {
    ts->tv_nsec += 1000000000;
    --ts->tv_sec;
  }
  return r;
}
