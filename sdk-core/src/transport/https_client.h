#pragma once
// A one-shot HTTPS POST over Beast, for the market-data token request: its own connection (never
// the gateway's), the shared TLS set-up of transport/tls.h (same trust store, peer name checked),
// one request per connection, no redirects followed, and one deadline for the whole exchange.
//
// Runs entirely on the caller's thread (a private io_context); nothing outlives the call except a
// name lookup that the system had not answered when the call ended, left to finish on its own
// thread (transport/name_lookup.h). The name is looked up first; the rest of the exchange is one use
// of OpenSSL (util/process_exit.h), which the process's exit refuses or cuts short.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/url.h"

namespace kavro::transport {

struct HttpsReply {
  unsigned status = 0;
  std::string body;
};

struct HttpsFailure {
  enum class Stage : std::uint8_t {
    Request,  // before a status line came: URL, name resolution, connect, TLS, writing, the head
    Status,   // the status was 400 or more
    Body,     // the status was fine; reading the body failed
  };
  // What ended the exchange.
  enum class End : std::uint8_t {
    Failed,       // what went wrong is in the text (a status of 400 or more included)
    TimedOut,     // the exchange's time ran out
    Interrupted,  // the caller's check said stop (util/interrupt.h)
    Exit,         // refused or cut short by the process's exit
    Forked,       // in the child of a fork that the caller's check made meanwhile: the exchange is
                  // the parent's (no text: the call ends as on a closed connection)
  };
  Stage stage = Stage::Request;
  End end = End::Failed;
  std::string text;  // what went wrong, for the user
};

// POSTs `body` with the given Content-Type to an "https" URL and returns the reply, or the
// failure: a status of 400 or more is a failure too. `timeout` bounds the whole exchange, an
// interruptible wait (util/interrupt.h): an interrupted one fails with "request to <url> interrupted",
// and in the child of a fork that the caller's check made it ends Forked, leaving the exchange to
// the parent. Once the process's exit has begun, fails with End::Exit ("request to <url> ended by
// the process's exit"), before anything (no lookup, no thread, no socket). A descriptor or memory
// that the system refuses fails it with the system's reason ("error connecting to <host>:<port>:
// Too many open files").
std::expected<HttpsReply, HttpsFailure> https_post(const util::Url& url, std::string_view content_type,
                                                   std::string body, std::chrono::milliseconds timeout);

}  // namespace kavro::transport
