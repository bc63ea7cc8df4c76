/*
 * Fills the login request records. Each factory starts from a default-built record, so the numeric
 * codes and the JSON flag keep the values set in the header and the nonce stays unset, which
 * leaves it out of the written request. The factories differ in the clerk constant they pick, in
 * where the secret goes, and in whether they carry a client identifier. Nothing is validated here:
 * empty or malformed text is stored as given.
 */
#include "kavro/models/auth/authenticate.h"

#include <utility>

namespace kavro::models::auth {

// The version is appended unchanged, so "1.2.0" gives "Tesmi_Py_API,1.2.0" and an empty version
// leaves the trailing comma.
std::string client_id(std::string_view version) {
  std::string out = "Tesmi_";
  out += "Py";
  out += "_API,";
  out += version;
  return out;
}

AuthenticatePhase1 AuthenticatePhase1::create(std::string personal_id, std::string password,
                                              std::string_view version) {
  AuthenticatePhase1 r;
  r.personal_id = std::move(personal_id);
  r.password = std::move(password);
  r.version = client_id(version);
  r.clerk = std::string(kCertificateLoginClerk);
  return r;
}

AuthenticatePhase2 AuthenticatePhase2::create(std::string personal_id, std::string plaintext,
                                              std::string signature, std::string serial) {
  AuthenticatePhase2 r;
  r.personal_id = std::move(personal_id);
  r.plaintext = std::move(plaintext);
  r.signature = std::move(signature);
  // The same clerk as in both first steps that this step follows; unlike them, this record has no
  // client identifier to fill.
  r.clerk = std::string(kCertificateLoginClerk);
  r.serial = std::move(serial);
  return r;
}

AuthenticateApiKey AuthenticateApiKey::create(std::string personal_id, std::string api_key,
                                              std::string_view version) {
  AuthenticateApiKey r;
  r.api_key = std::move(api_key);
  r.clerk = std::string(kCertificateLoginClerk);
  r.personal_id = std::move(personal_id);
  r.version = client_id(version);
  return r;
}

DMAAuthenticate DMAAuthenticate::create(std::string personal_id, std::string password,
                                        std::string_view version) {
  DMAAuthenticate r;
  r.personal_id = std::move(personal_id);
  // The password sits in a member named after its wire key here, not in one called `password`.
  r.auin = std::move(password);
  r.clerk = std::string(kDmaLoginClerk);
  r.version = client_id(version);
  return r;
}

AuthenticateApiKeyDMA AuthenticateApiKeyDMA::create(std::string personal_id, std::string api_key,
                                                    std::string_view version) {
  AuthenticateApiKeyDMA r;
  r.personal_id = std::move(personal_id);
  r.api_key = std::move(api_key);
  r.clerk = std::string(kDmaLoginClerk);
  r.version = client_id(version);
  return r;
}

}  // namespace kavro::models::auth
