// Preloaded (LD_PRELOAD) by the tests' child processes, as the environment asks.
//
// A name server in place of the system's lookup for the names given; every other name goes to the
// system's getaddrinfo.
//  - KAVRO_STALLED_NAMES (comma-separated names): a lookup is kept waiting for a minute, longer than
//    any test waits, and then fails as a lookup that found no server (EAI_AGAIN): a name server that
//    does not answer.
//  - KAVRO_LOCAL_NAMES (comma-separated name=port): the name is this machine (127.0.0.1) and every
//    port asked for is the one given, so that a host built into the library reaches a test server.
//
// A disk that stalls: a read of a file named in KAVRO_STALLED_FILES (comma-separated paths) waits
// KAVRO_STALL_MS milliseconds before it reads.
//
// An exit that takes its time: with KAVRO_EXIT_LINGER_MS set, the process's last exit handler waits
// that many milliseconds, as a slow exit handler of another library would. It is registered before
// the program starts, so it runs after every other one (OpenSSL's clean-up included).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#define KAVRO_EXPORT __attribute__((visibility("default")))

typedef int (*Getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// The entry of `node` in the comma-separated list in the variable `list`: what follows "name" in it
// ("" or "=value"), with its length; NULL when the name is not listed.
static const char* listed(const char* list, const char* node, size_t* rest_size) {
  const char* names = getenv(list);
  if (node == NULL || names == NULL) return NULL;
  const size_t length = strlen(node);
  for (const char* name = names; *name != '\0';) {
    const char* end = strchr(name, ',');
    const size_t size = end != NULL ? (size_t)(end - name) : strlen(name);
    if (size >= length && strncmp(name, node, length) == 0 && (size == length || name[length] == '=')) {
      *rest_size = size - length;
      return name + length;
    }
    if (end == NULL) break;
    name = end + 1;
  }
  return NULL;
}

KAVRO_EXPORT int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                             struct addrinfo** result) {
  static Getaddrinfo system_getaddrinfo = NULL;
  if (system_getaddrinfo == NULL) system_getaddrinfo = (Getaddrinfo)dlsym(RTLD_NEXT, "getaddrinfo");
  size_t size = 0;
  if (listed("KAVRO_STALLED_NAMES", node, &size) != NULL && size == 0) {
    sleep(60);
    return EAI_AGAIN;
  }
  const char* local = listed("KAVRO_LOCAL_NAMES", node, &size);
  if (local != NULL && size > 1 && size < 16) {
    char port[16];
    memcpy(port, local + 1, size - 1);
    port[size - 1] = '\0';
    return system_getaddrinfo("127.0.0.1", port, hints, result);
  }
  return system_getaddrinfo(node, service, hints, result);
}

static void sleep_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

typedef ssize_t (*Read)(int, void*, size_t);

KAVRO_EXPORT ssize_t read(int fd, void* buffer, size_t size) {
  static Read system_read = NULL;
  if (system_read == NULL) system_read = (Read)dlsym(RTLD_NEXT, "read");
  const char* files = getenv("KAVRO_STALLED_FILES");
  if (files != NULL && *files != '\0') {
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    size_t rest = 0;
    if (length > 0) {
      path[length] = '\0';
      const char* stall = getenv("KAVRO_STALL_MS");
      if (listed("KAVRO_STALLED_FILES", path, &rest) != NULL && rest == 0 && stall != NULL) sleep_ms(atol(stall));
    }
  }
  return system_read(fd, buffer, size);
}

static long linger_ms = 0;

static void linger(void) {
  sleep_ms(linger_ms);
}

__attribute__((constructor)) static void linger_at_exit(void) {
  const char* ms = getenv("KAVRO_EXIT_LINGER_MS");
  linger_ms = ms != NULL ? atol(ms) : 0;
  if (linger_ms > 0) atexit(linger);
}
