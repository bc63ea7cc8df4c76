// A name server that does not answer, for the tests: preloaded (LD_PRELOAD), it keeps every lookup
// of a name listed in KAVRO_STALLED_NAMES (comma-separated) waiting for a minute, longer than any
// test waits, and then fails it as a lookup that found no server (EAI_AGAIN). Every other name goes
// to the system's getaddrinfo.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define KAVRO_EXPORT __attribute__((visibility("default")))

typedef int (*Getaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int stalled(const char* node) {
  const char* names = getenv("KAVRO_STALLED_NAMES");
  if (node == NULL || names == NULL) return 0;
  const size_t length = strlen(node);
  for (const char* name = names; *name != '\0';) {
    const char* end = strchr(name, ',');
    const size_t size = end != NULL ? (size_t)(end - name) : strlen(name);
    if (size == length && strncmp(name, node, size) == 0) return 1;
    if (end == NULL) break;
    name = end + 1;
  }
  return 0;
}

KAVRO_EXPORT int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                             struct addrinfo** result) {
  if (stalled(node)) {
    sleep(60);
    return EAI_AGAIN;
  }
  static Getaddrinfo system_getaddrinfo = NULL;
  if (system_getaddrinfo == NULL) system_getaddrinfo = (Getaddrinfo)dlsym(RTLD_NEXT, "getaddrinfo");
  return system_getaddrinfo(node, service, hints, result);
}
