#pragma once
// The user's certificate: loading from a PKCS#12 file, the checks before the signed login step, and
// the RSA signatures (PKCS#1 v1.5 with SHA-1) that signed gateway requests carry.
//
// Thread-safety: a LoadedCertificate is immutable once built and shared by std::shared_ptr. Every
// signature runs on the caller's thread with its own copy of the certificate's prepared signing
// context over the read-only key, so any number of threads may sign with one certificate at once
// (e.g. order requests signed outside the connector mutex).
//
// Every step here that touches OpenSSL is a use of it (util/process_exit.h): once the process's exit
// has closed OpenSSL, loading a certificate fails with ConnectionClosed, so does a signature, and a
// certificate let go leaves what OpenSSL made of it in place.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vocabulary/error.h"

namespace kavro::util {
class MemberList;
}  // namespace kavro::util

namespace kavro {

class LoadedCertificate {
 public:
  // Shares `key` and `certificate` (their reference counts are raised; the caller keeps its own).
  // The key must be a two-prime RSA key that can sign a SHA-1 DigestInfo (PrivateKeyGenerateError
  // otherwise); the certificate's serial must fit 8 octets so that it can be written in decimal
  // (CertFileReadError otherwise).
  static std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> create(EVP_PKEY* key,
                                                                                      X509* certificate);

  ~LoadedCertificate();
  LoadedCertificate(const LoadedCertificate&) = delete;
  LoadedCertificate& operator=(const LoadedCertificate&) = delete;

  const X509* certificate() const { return cert_; }
  const EVP_PKEY* key() const { return key_; }
  // The subject as RFC 4514 text, e.g. "CN=A123456789,O=Kavro Test,C=TW".
  const std::string& subject() const { return subject_; }
  // The serial number in decimal.
  const std::string& serial() const { return serial_; }
  std::chrono::system_clock::time_point not_after() const { return not_after_; }

 private:
  struct Token {};

 public:
  LoadedCertificate(Token, EVP_PKEY* key, X509* cert, EVP_MD* sha1, EVP_PKEY_CTX* sign_template,
                    EVP_PKEY_CTX* verify_template, std::size_t signature_size, std::string subject,
                    std::string serial, std::chrono::system_clock::time_point not_after);

 private:
  friend std::expected<std::string, GeneralError> sign_base64(const LoadedCertificate& certificate,
                                                              std::string_view message);
  friend std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> load_certificate(
      const std::string& path, std::string_view password, std::string_view personal_id);

  // Takes ownership of a checked key, a chosen certificate and the fetched SHA-1.
  static std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> assemble(EVP_PKEY* key,
                                                                                        X509* cert,
                                                                                        EVP_MD* sha1);

  EVP_PKEY* key_;
  X509* cert_;
  EVP_MD* sha1_;
  // Set up once for RSASSA-PKCS1-v1_5 over a SHA-1 digest, so that a signature costs a copy of it
  // and the RSA operation, without fetching the algorithm from a provider again.
  EVP_PKEY_CTX* sign_template_;
  // The certificate's public key set up for the same scheme: every signature is checked with it
  // before it is given out.
  EVP_PKEY_CTX* verify_template_;
  std::size_t signature_size_;
  std::string subject_;
  std::string serial_;
  std::chrono::system_clock::time_point not_after_;
};

// The connector's certificate slot: empty until a certificate login.
using CertificateSlot = std::shared_ptr<const LoadedCertificate>;

// Reads the PKCS#12 file at `path` with `password` and takes its first key and the first certificate
// whose subject text contains `personal_id`. Errors hold a CertError, one per failing step:
// CertFileOpenFail, CertFileReadError, KeyError, PasswordError, PrivateKeyGenerateError,
// SubjectNotMatchError. ConnectionClosed once the process's exit has begun, also between the
// certificates of a read under way.
std::expected<std::shared_ptr<const LoadedCertificate>, GeneralError> load_certificate(
    const std::string& path, std::string_view password, std::string_view personal_id);

// Before the signed login step: CertExpiredError when notAfter is not later than now (checked
// first), SubjectNotMatchError unless subject_has_cn.
std::expected<void, GeneralError> check_certificate(const LoadedCertificate& certificate,
                                                    std::string_view personal_id);
std::expected<void, GeneralError> check_certificate(const LoadedCertificate& certificate,
                                                    std::string_view personal_id,
                                                    std::chrono::system_clock::time_point now);

// True when the subject text contains "CN=" followed by `personal_id` (a plain, case-sensitive
// substring test).
bool subject_has_cn(const LoadedCertificate& certificate, std::string_view personal_id);

// RFC 4514 text of an X.509 name: RDNs last to first joined by ",", multi-valued parts by "+",
// registered attribute names upper-cased, other types or non-text values as OID=#<DER hex>.
std::string rfc4514_name(const X509_NAME* name);

std::string cert_serial_text(const LoadedCertificate& certificate);

// RSASSA-PKCS1-v1_5 with SHA-1 over the message's bytes, in standard base64 on one line. Every
// signature is checked with the certificate's public key before it is returned; one that does not
// verify, or a signing that fails, is made once more with a copy of the key made afresh (a blinding
// of its own). When that one fails too: std::bad_alloc when OpenSSL ran out of memory (or a call of
// it failed, which the key that proved it signs does only for want of memory), PrivateKeyGenerateError
// when the signatures do not verify (a key that is not the certificate's). ConnectionClosed once the
// process's exit has closed OpenSSL.
std::expected<std::string, GeneralError> sign_base64(const LoadedCertificate& certificate,
                                                     std::string_view message);

// The three fields a signed request adds to its parameter object.
struct SignatureFields {
  std::string sigs;  // the certificate serial in decimal
  std::string sigf;  // the object's keys in key order, joined with ","
  std::string sign;  // the signature of the object's values in key order, joined with ","
};

// Signs a parameter object as it stands (keys in byte order; a string value signs as its text,
// anything else as its compact JSON). A value that is not an object signs as an empty object.
// Fails as sign_base64 does.
std::expected<SignatureFields, GeneralError> request_signature(const LoadedCertificate& certificate,
                                                               const nlohmann::json& params);

// The same signature over an object written straight from its members (util/record_writer.h).
std::expected<SignatureFields, GeneralError> request_signature(const LoadedCertificate& certificate,
                                                               const util::MemberList& params);

// Inserts `_sigs`, `_sigf` and `_sign` into the object, replacing entries of the same keys.
void add_signature(nlohmann::json& params, SignatureFields fields);
// The same for an object written from its members; `fields` must outlive the list.
void add_signature(util::MemberList& params, const SignatureFields& fields);

// request_signature + add_signature when the slot holds a certificate and `params` is an object;
// otherwise leaves `params` unchanged. A signature that fails leaves `params` unchanged too, and its
// error is returned (std::bad_alloc goes on).
std::expected<void, GeneralError> sign_request(const CertificateSlot& slot, nlohmann::json& params);

}  // namespace kavro
