// Cost of signing gateway requests: one RSA-2048 PKCS#1 v1.5 SHA-1 signature, and the same with
// eight threads signing with one shared certificate at once (order requests signed outside the
// connector mutex).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "cert.h"

namespace {

std::shared_ptr<const kavro::LoadedCertificate> make_certificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 4660);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("A123456789"), -1, -1,
                             0);
  X509_set_issuer_name(x, name);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  auto cert = kavro::LoadedCertificate::create(key, x);
  EVP_PKEY_free(key);
  X509_free(x);
  if (!cert) std::abort();
  return *cert;
}

const std::shared_ptr<const kavro::LoadedCertificate>& certificate() {
  static const auto cert = make_certificate();
  return cert;
}

// A stock order's parameter object as the catalogue writes it.
const nlohmann::json& order_params() {
  static const nlohmann::json params = nlohmann::json::parse(R"({
    "_asyn":0,"_json":1,"_oxtp":"0","bsfg":"B","clerk":"32800","comp":"6460","domn":"1","odty":"0",
    "prfg":"0","qnty":"1000","sbdm":"0","sett":"1234567","stck":"2330","txpr":"580.00","webapi":"1"})");
  return params;
}

void BM_SignBase64(benchmark::State& state) {
  const auto& cert = certificate();
  for (auto _ : state) benchmark::DoNotOptimize(kavro::sign_base64(*cert, "A123456789"));
}
BENCHMARK(BM_SignBase64)->Threads(1)->Threads(8)->UseRealTime();

void BM_SignOrderRequest(benchmark::State& state) {
  const auto& cert = certificate();
  for (auto _ : state) {
    nlohmann::json params = order_params();
    kavro::sign_request(cert, params);
    benchmark::DoNotOptimize(params);
  }
}
BENCHMARK(BM_SignOrderRequest)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
