#pragma once
// The client TLS set-up shared by every outgoing TLS connection of the SDK (the gateway's
// WebSocket and the market-data HTTPS request): one trust store (OpenSSL's default verify paths,
// so SSL_CERT_FILE / SSL_CERT_DIR apply), peer verification always on, one cipher policy, and the
// name check of the peer's certificate against the host the caller asked for.
//
// Pure set-up functions; each connection owns the context it makes. Safe from any thread.

#include <openssl/ssl.h>
#include <boost/asio/ssl/context.hpp>

#include <expected>
#include <memory>
#include <string>

namespace kavro::transport {

// A client context that verifies the peer against the default trust store. The error text starts
// with "TLS error: ".
std::expected<std::unique_ptr<boost::asio::ssl::context>, std::string> make_tls_client_context();

// Before the handshake: sends the host as SNI (not for an IP literal) and makes the handshake fail
// unless the peer's certificate names `host` (a DNS name, or the IP address of an IP literal).
void set_tls_peer_host(SSL* ssl, const std::string& host);

// The text of a failed handshake: the verification failure when there was one, else the error's.
std::string tls_handshake_error_text(SSL* ssl, const std::string& error_message);

}  // namespace kavro::transport
