/*
 * Tests the reader from the bottom up: RC2, password encoding, key derivation and padding first,
 * against fixed values or libcrypto, and then whole files. Those files come either from other
 * tools or from helpers that assemble them element by element, which makes odd algorithms, nesting
 * and lengths possible. The file tests follow the order callers need, parse_pfx first and
 * extraction with a password after it, and they keep apart failures at parsing, failures at
 * extraction and keys that are merely skipped.
 */
#include "pkcs12.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <string>

#include "pki.h"
#include "rc2.h"

namespace kavro::p12 {
namespace {

namespace t = kavro::testing;

// Two digits make one octet, so 88bc gives 88 bc. An odd last digit is dropped, and std::stoi
// throws on a pair without a digit.
Bytes hex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string show(const ReadResult<std::vector<Bytes>>& r) {
  return r ? std::to_string(r->size()) + " items" : std::string("error: ") + read_error_name(r.error());
}

// Runs each ciphertext back to its plaintext, since Rc2 only decrypts. The effective bits vary
// independently of the key length: one octet of key runs at 64 bits, and the same 16-octet key
// appears at 64 and at 128 bits with different ciphertexts. The 33-octet key at 129 bits covers a
// size that is not a multiple of 8.
TEST(Rc2, DecryptsTheReferenceVectors) {
  struct Case {
    const char* key;
    int effective_bits;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
       "5b78d3a43dfff1f1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string("/") + std::to_string(c.effective_bits));
    const Rc2 rc2(hex(c.key), c.effective_bits);
    const Bytes in = hex(c.cipher);
    Bytes out(8);
    rc2.decrypt_block(in.data(), out.data());
    EXPECT_EQ(out, hex(c.plain));
  }
}

// The expected values are built from decrypt_block alone: the first plaintext block is its output
// XORed with the IV, the second its output XORed with the first ciphertext block. A chain that
// kept the IV for both blocks would pass the first loop and fail the second. The 12-octet input at
// the end is one and a half blocks.
TEST(Rc2, CbcChainsBlocksAndRefusesPartialBlocks) {
  // Two identical plaintext blocks must come from different ciphertext blocks under CBC.
  const Bytes key = hex("88bca90e90875a7f0f79c384627bafb2");
  const Bytes iv = hex("0102030405060708");
  const Bytes c = hex("2269552ab0f85ca61a807d272bbe5db1");
  auto plain = rc2_cbc_decrypt(key, 64, iv, c);
  ASSERT_TRUE(plain);
  Bytes first(8);
  Rc2(key, 64).decrypt_block(c.data(), first.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*plain)[i], first[i] ^ iv[i]);
  Bytes second(8);
  Rc2(key, 64).decrypt_block(c.data() + 8, second.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*plain)[8 + i], second[i] ^ c[i]);
  EXPECT_FALSE(rc2_cbc_decrypt(key, 64, iv, Bytes(12)));
}

// U+6E2C fits one unit, 6e 2c. U+1F600 does not: 0x1f600 - 0x10000 = 0xf600 splits into 0x3d and
// 0x200, hence d83d de00. The lone ff becomes the unit fffd, so its first octet matches the input
// by coincidence. The terminator follows in each case, the empty password included.
TEST(BmpString, EncodesUtf16BigEndianWithTerminator) {
  struct Case {
    const char* name;
    std::string in;
    Bytes out;
  } cases[] = {
      {"empty", "", {0, 0}},
      {"ascii", "ab", {0, 'a', 0, 'b', 0, 0}},
      {"bmp", "\xe6\xb8\xac", {0x6e, 0x2c, 0, 0}},
      {"astral as surrogate pair", "\xf0\x9f\x98\x80", {0xd8, 0x3d, 0xde, 0x00, 0, 0}},
      {"invalid utf-8 becomes U+FFFD", "\xff", {0xff, 0xfd, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bmp_string(c.in), c.out);
  }
}

// Compares with PKCS12_key_gen_uni, which like pkcs12_kdf takes the password already in BMPString
// form. The sizes pick out the edges: a salt of 0 leaves just the password to fill blocks, 64
// fills one block exactly, 70 spills into a second, and lengths of 24, 41 and 100 need two, three
// and five SHA-1 digests, so the block update between digests is exercised.
TEST(Pkcs12Kdf, MatchesLibcrypto) {
  struct Case {
    std::string password;
    std::size_t salt_len;
    std::uint64_t iterations;
    std::uint8_t id;
    std::size_t length;
  } cases[] = {
      {"", 8, 1, 1, 24},
      {"secret", 8, 2048, 1, 24},
      {"secret", 8, 2048, 2, 8},
      {"secret", 0, 1, 1, 5},
      {"secret", 70, 3, 1, 24},
      {"x", 20, 1, 1, 100},
      {"\xe6\xb8\xac\xe8\xa9\xa6", 64, 7, 2, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + "/" + std::to_string(c.salt_len) + "/" + std::to_string(c.length));
    Bytes salt(c.salt_len);
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 37 + 1);
    Bytes pw = bmp_string(c.password);
    Bytes expected(c.length);
    ASSERT_EQ(PKCS12_key_gen_uni(pw.data(), static_cast<int>(pw.size()), salt.data(),
                                 static_cast<int>(salt.size()), c.id, static_cast<int>(c.iterations),
                                 static_cast<int>(c.length), expected.data(), EVP_sha1()),
              1);
    EXPECT_EQ(pkcs12_kdf(pw, salt, c.iterations, c.id, c.length), expected);
  }
}

TEST(DecryptPbe, RemovesOnlyWellFormedPadding) {
  // AES-256-CBC under PBKDF2-HMAC-SHA256 with iteration count 1, encrypted here without padding so
  // that each case chooses its own last block.
  Pbes2Params params;
  params.salt = {1, 2, 3, 4};
  params.iterations = 1;
  params.prf = Prf::HmacSha256;
  params.aes = AesKeySize::Aes256;
  params.iv = Bytes(16, 0x11);
  Bytes key(32);
  PKCS5_PBKDF2_HMAC("pw", 2, params.salt.data(), 4, 1, EVP_sha256(), 32, key.data());
  auto encrypt = [&](const Bytes& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), key.data(), params.iv.data(), nullptr);
    // Keeps libcrypto from appending padding of its own, so the last octets are exactly those of
    // the case. The plaintext must then be whole blocks.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(plain.size() + 16);
    int len = 0;
    int tail = 0;
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
  };
  // Builds 32 octets, two AES blocks, ending in the given tail. The filler 0x41 is 65, larger than
  // a block, so it cannot pass for padding.
  auto block_ending = [](Bytes tail) {
    Bytes b(32 - tail.size(), 0x41);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes ciphertext;
    // Length after the padding is removed, or nothing when decryption must refuse. Four 4s take 32
    // down to 28. The value 0 is below the smallest pad, 17 exceeds the block, and 2, 3, 3
    // announces three octets of 3 but has a 2 among them.
    std::optional<std::size_t> plain_len;
  } cases[] = {
      {"four octets of 4", encrypt(block_ending({4, 4, 4, 4})), 28},
      {"one octet of 1", encrypt(block_ending({1})), 31},
      {"a whole block of 16", encrypt(block_ending(Bytes(16, 16))), 16},
      {"zero pad value", encrypt(block_ending({0})), std::nullopt},
      {"pad value above block size", encrypt(block_ending({17})), std::nullopt},
      {"inconsistent pad octets", encrypt(block_ending({2, 3, 3})), std::nullopt},
      {"empty input", {}, std::nullopt},
      {"not whole blocks", Bytes(31, 0), std::nullopt},
  };
  const AlgorithmIdentifier alg = Pbes2Algorithm{params};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = decrypt_pbe(alg, c.ciphertext, bmp_string("pw"));
    ASSERT_EQ(plain.has_value(), c.plain_len.has_value());
    if (plain) {
      EXPECT_EQ(plain->size(), *c.plain_len);
    }
  }
  // Works on a copy because encrypt reads params by reference and still needs the 16-octet IV. The
  // ciphertext itself is well formed, so the IV length is the sole reason to refuse.
  Pbes2Params short_iv = params;
  short_iv.iv = Bytes(8, 0x11);
  EXPECT_FALSE(decrypt_pbe(Pbes2Algorithm{short_iv}, encrypt(block_ending({4, 4, 4, 4})), bmp_string("pw")));
}

// ---- files made by other tools ----------------------------------------------------------------------

Bytes pem_cert_der(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "r");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char* buf = nullptr;
  const int len = i2d_X509(x, &buf);
  Bytes out(buf, buf + len);
  OPENSSL_free(buf);
  X509_free(x);
  return out;
}

// Compares key values and not octets, since the same key can be encoded in more than one way.
// d2i_AutoPrivateKey moves the pointer it is given, hence the separate p. A key that could not be
// decoded is null and counts as different.
bool same_key(const Bytes& pkcs8, const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  EVP_PKEY* expected = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* got = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  const bool same = got && expected && EVP_PKEY_eq(got, expected) == 1;
  EVP_PKEY_free(got);
  EVP_PKEY_free(expected);
  return same;
}

// Each file is parsed once and then read with the password of its own variant. Certificates are
// compared as a whole list, so ca_first also proves that file order is kept, and mismatched_key
// shows that a key is returned without being matched to the certificate. The last case repeats
// openssl_legacy with indefinite lengths, which changes the encoding and not the expected content.
TEST(MadeFiles, ReadWithTheRightPasswordAndFailWithAWrongOne) {
  const t::MadeFiles& files = t::made_files();
  const Bytes user = pem_cert_der(files.user_cert);
  const Bytes ca = pem_cert_der(files.ca_cert);
  struct Case {
    const char* variant;
    std::optional<std::filesystem::path> key;
    std::vector<Bytes> certs;
    bool indefinite = false;
  } cases[] = {
      {"openssl_default", files.user_key, {user}},
      {"openssl_legacy", files.user_key, {user}},
      {"cryptography_default", files.user_key, {user}},
      {"cryptography_legacy", files.user_key, {user}},
      {"ca_first", files.user_key, {ca, user}},
      {"no_key", std::nullopt, {user}},
      {"mismatched_key", files.other_key, {user}},
      {"other_password", files.user_key, {user}},
      {"openssl_legacy", files.user_key, {user}, /*indefinite=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + (c.indefinite ? " re-encoded with indefinite lengths" : ""));
    const t::P12Variant& v = files.variant(c.variant);
    const Bytes file = c.indefinite ? t::to_indefinite(t::read_file(v.path)) : t::read_file(v.path);
    auto pfx = parse_pfx(file);
    ASSERT_TRUE(pfx) << read_error_name(pfx.error());
    auto keys = key_bags(*pfx, v.password);
    ASSERT_TRUE(keys) << read_error_name(keys.error());
    ASSERT_EQ(keys->size(), c.key ? 1u : 0u);
    if (c.key) {
      EXPECT_TRUE(same_key(keys->front(), *c.key));
    }
    auto certs = cert_x509_bags(*pfx, v.password);
    ASSERT_TRUE(certs) << read_error_name(certs.error());
    EXPECT_EQ(*certs, c.certs);
    // Every one of these files encrypts its certificates, so a wrong password fails as a whole.
    EXPECT_FALSE(key_bags(*pfx, v.password + "x"));
    EXPECT_FALSE(cert_x509_bags(*pfx, v.password + "x"));
  }
}

// ---- assembled files --------------------------------------------------------------------------------

struct Outcome {
  // A set parse_error ends the case at parse_pfx. Otherwise bags_error applies to keys and
  // certificates alike, since both go through bags(), and the counts matter just when neither
  // error is set.
  std::optional<ReadError> parse_error = std::nullopt;
  std::optional<ReadError> bags_error = std::nullopt;
  std::size_t keys = 0;
  std::size_t certs = 0;
  // A wrong password decrypts to noise: usually bad padding, but about one time in 256 the noise ends in
  // valid padding and reading it fails with whatever kind the noise gives. Only the failure is certain.
  bool any_bags_error = false;
};

TEST(AssembledFiles, FollowTheReadingRules) {
  const t::Identity& id = t::user_identity("A123456789");
  const std::string pw = "secret";
  const Bytes key = id.key_pkcs8;
  const Bytes certs = t::safe_contents({t::cert_bag(id.cert_der)});
  // Only the key is encrypted here; the certificate sits in a data content. A key that cannot be
  // opened therefore costs the key and nothing else, and such cases expect 0 keys and 1
  // certificate.
  auto key_only = [&](const t::Encryption& enc, std::string_view password = "secret") {
    return t::pfx({t::data_content(t::safe_contents({t::shrouded_key_bag(enc, key, password)})),
                   t::data_content(certs)});
  };
  auto with_content = [&](const t::Encryption& enc) {
    return t::pfx({t::data_content(t::safe_contents({t::shrouded_key_bag(t::pbes2(), key, pw)})),
                   t::encrypted_content(enc, certs, pw)});
  };
  // A well-formed PBES2 identifier whose cipher read_pbes2_params does not accept. The error
  // arises while parsing, before a password matters, so the encrypt function below can return its
  // input unchanged. In a key bag the error surfaces from bags(), in an encrypted authSafe already
  // from parse_pfx.
  const Bytes des_ede3_scheme_alg =
      t::der_seq({t::der_oid("1.2.840.113549.1.5.13"),
                  t::der_seq({t::der_seq({t::der_oid("1.2.840.113549.1.5.12"),
                                          t::der_seq({t::der_octets({1, 2}), t::der_uint(1)})}),
                              t::der_seq({t::der_oid("1.2.840.113549.3.7"), t::der_octets(Bytes(8, 0))})})});
  const t::Encryption des_ede3_scheme{des_ede3_scheme_alg,
                                      [](const Bytes& b, std::string_view) { return b; }};
  const Bytes signed_data_auth_safe =
      t::der_seq({t::der_oid("1.2.840.113549.1.7.2"), t::der_explicit0(t::der_seq({t::der_uint(1)}))});
  const Bytes unknown_cert_id =
      t::safe_bag(t::kOidCertBag,
                  t::der_seq({t::der_oid("1.2.840.113549.1.9.22.9"), t::der_explicit0(t::der_octets({1}))}));
  // Only the identifier matters: encrypting for real would run the 10,000,001 rounds here.
  t::Encryption too_many_rounds = t::pbes2(kMaxIterationCount + 1);
  too_many_rounds.encrypt = [](const Bytes& b, std::string_view) { return b; };
  Bytes trailing = key_only(t::pbes2());
  trailing.push_back(0);

  // Expected results read as parse error, bags error, keys, certificates. An algorithm unknown as
  // a whole skips just its key, but an iteration count over the limit or an unknown PBES2 cipher
  // is a reading error and fails both lists.
  struct Case {
    const char* name;
    Bytes file;
    Outcome want;
    std::string password = "secret";
  } cases[] = {
      {"pbes2 hmac-sha256 aes-256, bogus mac", key_only(t::pbes2()), {{}, {}, 1, 1}},
      {"no mac",
       t::pfx({t::data_content(t::safe_contents({t::shrouded_key_bag(t::pbes2(), key, pw)}))}, false),
       {{}, {}, 1, 0}},
      {"pbes2 aes-128, prf left out", key_only(t::pbes2(1, 128, "")), {{}, {}, 1, 1}},
      {"pbes2 aes-192, prf named by the sha-1 identifier",
       key_only(t::pbes2(3, 192, "1.3.14.3.2.26")),
       {{}, {}, 1, 1}},
      {"pbes2 prf hmacWithSHA1 identifier is skipped",
       key_only(t::pbes2(1, 256, "1.2.840.113549.2.7")),
       {{}, {}, 0, 1}},
      {"3des key", key_only(t::pbe_sha1_3des(5)), {{}, {}, 1, 1}},
      {"3des key, wrong password is skipped", key_only(t::pbe_sha1_3des()), {{}, {}, 0, 1}, "wrong"},
      {"unsupported key algorithm is skipped", key_only(t::unsupported()), {{}, {}, 0, 1}},
      {"empty password", key_only(t::pbe_sha1_3des(), ""), {{}, {}, 1, 1}, ""},
      {"empty password pbes2", key_only(t::pbes2(), ""), {{}, {}, 1, 1}, ""},
      {"3des content", with_content(t::pbe_sha1_3des()), {{}, {}, 1, 1}},
      {"3des content, wrong password",
       with_content(t::pbe_sha1_3des()),
       {{}, ReadError::InvalidContent, 0, 0, true},
       "wrong"},
      {"pbes2 content", with_content(t::pbes2(2, 128)), {{}, {}, 1, 1}},
      {"unsupported content algorithm", with_content(t::unsupported()), {{}, ReadError::InvalidContent}},
      {"indefinite lengths throughout",
       t::to_indefinite(t::pfx({t::to_indefinite(t::data_content(t::to_indefinite(
                                    t::safe_contents({t::shrouded_key_bag(t::pbes2(), key, pw)})))),
                                t::encrypted_content(t::pbe_sha1_3des(), t::to_indefinite(certs, 16), pw)})),
       {{}, {}, 1, 1}},
      {"unencrypted keyBag is an other bag",
       t::pfx({t::data_content(t::safe_contents({t::safe_bag(t::kOidKeyBag, key)})), t::data_content(certs)}),
       {{}, {}, 0, 1}},
      {"one octet after the pfx", trailing, {ReadError::TrailingData}},
      {"signedData authSafe", t::pfx_with_auth_safe(signed_data_auth_safe), {{}, ReadError::InvalidContent}},
      {"certBag with an unknown certId",
       t::pfx({t::data_content(t::safe_contents({unknown_cert_id}))}),
       {{}, ReadError::InvalidContent}},
      {"pbes2 key with des-ede3-cbc scheme", key_only(des_ede3_scheme), {{}, ReadError::InvalidContent}},
      {"authSafe encrypted with des-ede3-cbc scheme",
       t::pfx_with_auth_safe(t::encrypted_content(des_ede3_scheme, t::der_seq({}), pw)),
       {ReadError::InvalidContent}},
      {"key iteration count above the limit",
       key_only(too_many_rounds),
       {{}, ReadError::IterationCountTooLarge}},
      {"friendlyName without values",
       t::pfx({t::data_content(
           t::safe_contents({t::cert_bag(id.cert_der, {t::attribute(t::kOidFriendlyName, {})})}))}),
       {{}, ReadError::InvalidContent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pfx = parse_pfx(c.file);
    if (c.want.parse_error) {
      ASSERT_FALSE(pfx);
      EXPECT_EQ(pfx.error(), *c.want.parse_error) << read_error_name(pfx.error());
      continue;
    }
    ASSERT_TRUE(pfx) << read_error_name(pfx.error());
    auto keys = key_bags(*pfx, c.password);
    auto certs = cert_x509_bags(*pfx, c.password);
    if (c.want.bags_error) {
      ASSERT_FALSE(keys) << show(keys);
      if (!c.want.any_bags_error) {
        EXPECT_EQ(keys.error(), *c.want.bags_error) << read_error_name(keys.error());
      }
      ASSERT_FALSE(certs) << show(certs);
      continue;
    }
    ASSERT_TRUE(keys) << show(keys);
    ASSERT_TRUE(certs) << show(certs);
    EXPECT_EQ(keys->size(), c.want.keys);
    if (!keys->empty()) {
      EXPECT_EQ(keys->front(), key);
    }
    EXPECT_EQ(certs->size(), c.want.certs);
    if (!certs->empty()) {
      EXPECT_EQ(certs->front(), id.cert_der);
    }
  }
}

// The friendlyName result shows three rules at once: the last value replaces the first, the pair
// d83d de00 becomes one four-octet character, and the unpaired d800 at the end becomes U+FFFD, ef
// bf bd, instead of failing. The unknown type keeps its empty value list, which would be an error
// for the two known types. Certificate octets are copied unparsed, so an empty SEQUENCE will do.
TEST(AssembledFiles, KeepTheLastValueOfEachAttribute) {
  const Bytes bag = t::cert_bag(
      {0x30, 0x00},
      {t::attribute(t::kOidFriendlyName, {t::der_bmp(u"first"), t::der_bmp(u"\xd83d\xde00 second\xd800")}),
       t::attribute(t::kOidLocalKeyId, {t::der_octets({1}), t::der_octets({2, 3})}),
       t::attribute("1.2.3.4", {})});
  auto pfx = parse_pfx(t::pfx({t::data_content(t::safe_contents({bag}))}));
  ASSERT_TRUE(pfx);
  auto all = bags(*pfx, "");
  ASSERT_TRUE(all) << read_error_name(all.error());
  ASSERT_EQ(all->size(), 1u);
  const auto& attrs = all->front().attributes;
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(std::get<FriendlyName>(attrs[0]).text, "\xf0\x9f\x98\x80 second\xef\xbf\xbd");
  EXPECT_EQ(std::get<LocalKeyId>(attrs[1]).id, (Bytes{2, 3}));
  EXPECT_TRUE(std::get<OtherAttribute>(attrs[2]).values.empty());
}

TEST(Ber, RefusesDeepNestingAndOverlongLengthsWithoutReadingPastTheInput) {
  auto nest = [](std::size_t levels, std::uint8_t tag, bool indefinite) {
    Bytes b = {0x04, 0x00};
    for (std::size_t i = 0; i < levels; ++i) {
      b = indefinite ? t::concat({{tag, 0x80}, b, {0, 0}}) : t::der_tlv(tag, b);
    }
    return b;
  };
  // The two wrappers reach different code: as_data_pfx goes through read_octet_string, which has
  // to join nested segments, and as_other_pfx has one raw element read and copied.
  auto as_data_pfx = [](const Bytes& octet_string) {
    return t::pfx_with_auth_safe(t::der_seq({t::der_oid(t::kOidData), t::der_explicit0(octet_string)}),
                                 false);
  };
  auto as_other_pfx = [](const Bytes& element) {
    return t::pfx_with_auth_safe(t::der_seq({t::der_oid("1.2.3.4"), t::der_explicit0(element)}), false);
  };
  // The octets 84 7f ff ff ff announce 2,147,483,647 content octets where three follow, so a
  // length has to be compared with what is left before it is used.
  struct Case {
    const char* name;
    Bytes file;
    std::optional<ReadError> want;
  } cases[] = {
      {"constructed octet string 20 deep", as_data_pfx(nest(20, 0x24, false)), std::nullopt},
      {"constructed octet string 200 deep", as_data_pfx(nest(200, 0x24, false)), ReadError::NestingTooDeep},
      {"indefinite other content 20 deep", as_other_pfx(nest(20, 0x30, true)), std::nullopt},
      {"indefinite other content 5000 deep", as_other_pfx(nest(5000, 0x30, true)), ReadError::NestingTooDeep},
      {"length beyond the input",
       {0x30, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x02, 0x01, 0x03},
       ReadError::EndOfInput},
      {"nine length octets", {0x30, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, ReadError::EndOfInput},
      {"indefinite without end-of-contents", {0x30, 0x80, 0x02, 0x01, 0x03}, ReadError::EndOfInput},
      {"negative version", t::pfx_with_auth_safe(t::data_content({}), false), std::nullopt},
      {"empty input", {}, ReadError::EndOfInput},
  };
  // Changes the case named negative version by its index, so the index has to move along with the
  // table. The outer SEQUENCE is short enough for a single length octet, so the file starts 30,
  // length, 02 01 03 and the version value is at index 4; fd is -3 as a signed octet.
  cases[7].file[4] = 0xfd;  // version INTEGER 3 -> -3
  cases[7].want = ReadError::IntegerOutOfRange;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copy into an exact-size buffer so that a sanitizer sees any read past its end.
    const Bytes exact(c.file);
    auto pfx = parse_pfx(exact);
    if (c.want) {
      ASSERT_FALSE(pfx);
      EXPECT_EQ(pfx.error(), *c.want) << read_error_name(pfx.error());
    } else {
      EXPECT_TRUE(pfx) << read_error_name(pfx.error());
    }
  }
}

}  // namespace
}  // namespace kavro::p12
