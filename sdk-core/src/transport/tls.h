#pragma once
// The client TLS set-up shared by every outgoing TLS connection of the SDK (the gateway's
// WebSocket and the market-data HTTPS request): one trust store (OpenSSL's default verify paths,
// so SSL_CERT_FILE / SSL_CERT_DIR apply), peer verification always on, one cipher policy, and the
// name check of the peer's certificate against the host the caller asked for.
//
// A step that fails for want of memory or of a descriptor says so in the system's words ("TLS error:
// Cannot allocate memory"), whichever step of OpenSSL met it: the context, the trust store, the
// connection's own SSL, the peer's name, the handshake.
//
// Pure set-up functions; each connection owns the context it makes. Safe from any thread.

#include <openssl/ssl.h>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace kavro::transport {

// A client context that verifies the peer against the default trust store. The error text starts
// with "TLS error: ".
std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context();

// After Asio has made a connection's SSL (its stream's constructor) with errno cleared before: when
// that constructor threw, the want of memory's text if OpenSSL ran out of it (else nothing: the
// exception goes on).
std::optional<std::string> tls_step_memory_failure();

// Whether Asio's stream has the SSL that it goes on without when OpenSSL could not make its buffers:
// the want of memory's text if not.
std::expected<void, std::string> check_tls_stream(SSL* ssl);

// Before the handshake: sends the host as SNI (not for an IP literal) and makes the handshake fail
// unless the peer's certificate names `host` (a DNS name, or the IP address of an IP literal). When
// OpenSSL cannot take the name, the connect must fail with the text given: without it the peer's
// name would go unchecked.
std::expected<void, std::string> set_tls_peer_host(SSL* ssl, const std::string& host);

// The text of a failed handshake: the want of memory or of a descriptor that a step of it met (its
// trust store's reading included), else the verification failure when there was one, else the
// error's.
std::string tls_handshake_error_text(SSL* ssl, const boost::system::error_code& error);

}  // namespace kavro::transport
