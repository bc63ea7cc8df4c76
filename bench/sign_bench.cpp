// Cost of signing gateway requests: one RSA-2048 PKCS#1 v1.5 SHA-1 signature, and the same with
// eight threads signing with one shared certificate at once (order requests signed outside the
// connector mutex). BM_RawRsaSign is the bare RSA private-key operation of the same libcrypto over
// a ready digest with a context each thread set up once: the floor the library's signature is
// measured against. BM_DigestSignFresh sets a context up per signature, as a signer that keeps
// nothing between calls would. BM_PreparedSetUp and BM_FreshSetUp time only what either way adds
// around the RSA operation (copy of a prepared context, digest and base64; a context set up from
// the key), too small to see through the RSA operation's own spread, and BM_OpensslUse what the
// gate that every use of OpenSSL goes through adds. Every signature the library gives out is checked
// with the certificate's public key first: BM_VerifyAgainstSign times that check beside the RSA
// signature it checks, each iteration one of each, and reports both and their ratio (counters
// sign_us, verify_us, verify_per_sign).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cert/cert.h"
#include "util/process_exit.h"

namespace {

std::shared_ptr<const kavro::LoadedCertificate> make_certificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 4660);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("A123456789"),
                             -1, -1, 0);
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

// What the process exit's gate adds to each signature (util/process_exit.h): one use of OpenSSL
// begun and ended, alone and by eight threads at once (one counter for all of them).
void BM_OpensslUse(benchmark::State& state) {
  for (auto _ : state) {
    const kavro::util::OpensslUse use(kavro::util::OpensslUser::Call);
    benchmark::DoNotOptimize(static_cast<bool>(use));
  }
}
BENCHMARK(BM_OpensslUse)->Threads(1)->Threads(8)->UseRealTime();

EVP_PKEY_CTX* prepared_context();

void BM_RawRsaSign(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = prepared_context();
  const std::array<unsigned char, 20> digest{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::array<unsigned char, 256> sig{};
  for (auto _ : state) {
    std::size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1) std::abort();
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(BM_RawRsaSign)->Threads(1)->Threads(8)->UseRealTime();

void BM_DigestSignFresh(benchmark::State& state) {
  auto* key = const_cast<EVP_PKEY*>(certificate()->key());
  const std::string_view message = "A123456789";
  std::array<unsigned char, 256> sig{};
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_DigestSignFresh)->Threads(1)->Threads(8)->UseRealTime();

EVP_PKEY_CTX* prepared_context() {
  auto* key = const_cast<EVP_PKEY*>(certificate()->key());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1) {
    std::abort();
  }
  return ctx;
}

// The certificate's public key set up for PKCS#1 v1.5 over a SHA-1 digest, as the library keeps it.
EVP_PKEY_CTX* prepared_verify_context() {
  EVP_PKEY* public_key = X509_get0_pubkey(certificate()->certificate());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, public_key, nullptr);
  if (!ctx || EVP_PKEY_verify_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) != 1) {
    std::abort();
  }
  return ctx;
}

void BM_VerifyAgainstSign(benchmark::State& state) {
  EVP_PKEY_CTX* sign_template = prepared_context();
  EVP_PKEY_CTX* verify_template = prepared_verify_context();
  std::array<unsigned char, 20> digest{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::array<unsigned char, 256> sig{};
  std::chrono::steady_clock::duration signing{};
  std::chrono::steady_clock::duration verifying{};
  for (auto _ : state) {
    ++digest[0];
    const auto t0 = std::chrono::steady_clock::now();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_dup(sign_template);
    std::size_t len = sig.size();
    if (!ctx || EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1) std::abort();
    EVP_PKEY_CTX_free(ctx);
    const auto t1 = std::chrono::steady_clock::now();
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_dup(verify_template);
    if (!verify || EVP_PKEY_verify(verify, sig.data(), len, digest.data(), digest.size()) != 1) std::abort();
    EVP_PKEY_CTX_free(verify);
    const auto t2 = std::chrono::steady_clock::now();
    signing += t1 - t0;
    verifying += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double sign_us = std::chrono::duration<double, std::micro>(signing).count() / n;
  const double verify_us = std::chrono::duration<double, std::micro>(verifying).count() / n;
  state.counters["sign_us"] = sign_us;
  state.counters["verify_us"] = verify_us;
  state.counters["verify_per_sign"] = verify_us / sign_us;
  EVP_PKEY_CTX_free(verify_template);
  EVP_PKEY_CTX_free(sign_template);
}
BENCHMARK(BM_VerifyAgainstSign);

void BM_PreparedSetUp(benchmark::State& state) {
  EVP_PKEY_CTX* prepared = prepared_context();
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  const std::string_view message = "1,0,32800,bench1,6460,1,0,1,0,26,2881,0,66,0,2000,0";
  const std::array<unsigned char, 256> sig{};
  for (auto _ : state) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &digest_size, sha1, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_dup(prepared);
    std::string out(4 * ((sig.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), sig.data(), static_cast<int>(sig.size()));
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_free(sha1);
  EVP_PKEY_CTX_free(prepared);
}
BENCHMARK(BM_PreparedSetUp)->Threads(1)->Threads(8)->UseRealTime();

void BM_FreshSetUp(benchmark::State& state) {
  auto* key = const_cast<EVP_PKEY*>(certificate()->key());
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) != 1) std::abort();
    EVP_MD_CTX_free(ctx);
  }
}
BENCHMARK(BM_FreshSetUp)->Threads(1)->Threads(8)->UseRealTime();

void BM_SignOrderRequest(benchmark::State& state) {
  const auto& cert = certificate();
  for (auto _ : state) {
    nlohmann::json params = order_params();
    if (!kavro::sign_request(cert, params)) std::abort();
    benchmark::DoNotOptimize(params);
  }
}
BENCHMARK(BM_SignOrderRequest)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
