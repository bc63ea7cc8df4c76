// The request frame: header writer, parameter objects of the login records, signing, and the
// masking of secrets in log forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert/cert.h"
#include "kavro/incoming_mask.h"
#include "kavro/methods/condition.h"
#include "kavro/methods/frame.h"
#include "kavro/methods/recover.h"
#include "kavro/models/auth/authenticate.h"
#include "logging/log.h"
#include "pki.h"
#include "util/text_form.h"

namespace kavro::methods {
namespace {

using models::futopt_contract_defaults;
using models::stock_contract_defaults;
using models::StockCommon;
using models::auth::AuthenticateApiKey;
using models::auth::AuthenticateApiKeyDMA;
using models::auth::AuthenticatePhase1;
using models::auth::AuthenticatePhase2;
using models::auth::DMAAuthenticate;

// The empty interface keeps _intf out of the header, and kSecretKeys names the parameters to mask
// in logs. The login frames and the masking test both depend on this entry.
constexpr RequestType kLogin{"AthMFAAUTHN", "", false, kSecretKeys};
constexpr RequestType kQuery{"GetXBFTXOrd", "ICPXBF"};
// The third value asks for signing. It takes effect only when a certificate is supplied too, as
// the signature test shows.
constexpr RequestType kSignedOrder{"SetXBFTXOrd", "ICPXBF", true};

TEST(RequestFrame, HeaderKeysInByteOrderWithInterfaceOnlyWhenGiven) {
  struct Case {
    const char* name;
    MethodCallHeader header;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"order",
       {"12", "GetXBFTXOrd", "ICPXBF"},
       R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"12"})"},
      {"login", {"0", "AthMFAAUTHN", ""}, R"({"_oprn":"AthMFAAUTHN","_requestID":"0"})"},
      {"largest id", {"4294967295", "XCPRecover", ""}, R"({"_oprn":"XCPRecover","_requestID":"4294967295"})"},
      {"escaped",
       {"1", "a\"b\\c\n", "i\x01"},
       "{\"_intf\":\"i\\u0001\",\"_oprn\":\"a\\\"b\\\\c\\n\",\"_requestID\":\"1\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = build_method_call(c.header);
    EXPECT_EQ(text, c.expected);
    // The writer agrees with the JSON facility's own reading and writing.
    auto parsed = util::parse_json(text);
    ASSERT_TRUE(parsed.has_value());
    // Parsing and dumping must give back the identical bytes, so a difference in key order,
    // spacing or escaping between the two writers fails here even if the parsed values are equal.
    EXPECT_EQ(util::dump_json(*parsed), text);
  }
}

// A frame is the header object directly followed by the parameter object, with no separator. The
// id "7" is supplied only when the frame text is built, so a prepared request does not depend on
// its id.
TEST(RequestFrame, GoldenLoginFramesByteForByte) {
  auto phase1 = AuthenticatePhase1::create("A123456789", "pw", "2.5.0");
  // The nonce is not an argument of create, so it must be set before prepare_request turns the
  // record into parameters.
  phase1.nonce = "n0nce";
  auto apikey = AuthenticateApiKey::create("A123456789", "key", "2.5.0");
  auto dma = DMAAuthenticate::create("A123456789", "pw", "2.5.0");
  auto apikey_dma = AuthenticateApiKeyDMA::create("A123456789", "key", "2.5.0");
  // The first two arguments are equal here, so ptid and auin carry the same text and this row
  // would not notice them being swapped. The third becomes auth and the fourth ause.
  auto phase2 = AuthenticatePhase2::create("A123456789", "A123456789", "c2ln", "256");
  phase2.nonce = "n0nce";
  struct Case {
    const char* name;
    PreparedRequest request;
    std::string expected;
  };
  // The records differ in more than their secret. The two DMA logins send clerk "32801" and no
  // auca, the others "32800" with auca 0, 300 or 100. The plain DMA login also leaves out domn and
  // mode. The version passed to create arrives inside _clid, behind a fixed prefix.
  const std::vector<Case> cases = {
      {"phase 1", prepare_request(kLogin, phase1, nullptr),
       R"({"_oprn":"AthMFAAUTHN","_requestID":"7"}{"_clid":"Tesmi_Py_API,2.5.0","_json":1,"auca":0,)"
       R"("auin":"pw","auno":0,"clerk":"32800","domn":0,"mode":0,"nonce":"n0nce","ptid":"A123456789"})"},
      {"api key", prepare_request(kLogin, apikey, nullptr),
       R"({"_oprn":"AthMFAAUTHN","_requestID":"7"}{"_clid":"Tesmi_Py_API,2.5.0","_json":1,"auca":300,)"
       R"("auin":"key","auno":0,"clerk":"32800","domn":0,"mode":0,"ptid":"A123456789"})"},
      {"dma", prepare_request(kLogin, dma, nullptr),
       R"({"_oprn":"AthMFAAUTHN","_requestID":"7"}{"_clid":"Tesmi_Py_API,2.5.0","_json":1,"auin":"pw",)"
       R"("auno":0,"clerk":"32801","ptid":"A123456789"})"},
      {"api key dma has no _addr", prepare_request(kLogin, apikey_dma, nullptr),
       R"({"_oprn":"AthMFAAUTHN","_requestID":"7"}{"_clid":"Tesmi_Py_API,2.5.0","_json":1,"auin":"key",)"
       R"("auno":0,"clerk":"32801","domn":0,"mode":0,"ptid":"A123456789"})"},
      {"phase 2", prepare_request(kLogin, phase2, nullptr),
       R"({"_oprn":"AthMFAAUTHN","_requestID":"7"}{"_json":1,"auca":100,"auin":"A123456789","auno":0,)"
       R"("ause":"256","auth":"c2ln","clerk":"32800","domn":0,"mode":0,"nonce":"n0nce","ptid":"A123456789"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_text(c.request, "7"), c.expected);
  }
}

// Byte order is not alphabetical order: "Z" is 0x5A, "_" is 0x5F and lower-case letters start at
// 0x61, so ZZ comes first, then the underscore keys, then clerk. The Chinese text stays as raw
// UTF-8, while the newline after it is escaped.
TEST(RequestFrame, ParameterKeysSortByBytesWhateverTheWriteOrder) {
  util::Json params = util::Json::object();
  params["sbdm"] = "0";
  params["clerk"] = "32800";
  params["_oxtp"] = "15";
  params["_asyn"] = 2;
  params["_json"] = 1;
  params["ZZ"] = "upper";
  params["text"] = "台積電\n";
  auto request = prepare_params(kQuery, std::move(params), nullptr, std::nullopt);
  EXPECT_EQ(
      frame_text(request, "3"),
      R"({"_intf":"ICPXBF","_oprn":"GetXBFTXOrd","_requestID":"3"})"
      R"({"ZZ":"upper","_asyn":2,"_json":1,"_oxtp":"15","clerk":"32800","sbdm":"0","text":"台積電\n"})");
}

TEST(RequestFrame, GoldenCommonPartFrames) {
  log::ScopedCapture capture;  // text forms are made only while trace lines are on
  StockCommon after_login = stock_contract_defaults();
  after_login.clerk = "32800";
  StockCommon futopt = futopt_contract_defaults();
  futopt.clerk = "32800";
  // The enum is sent as its code, "_oxtp":"15", but the text form prints its name, ModifyPrice. A
  // mistake in either mapping shows up in the condition command row.
  futopt.oxtp = Oxtp::ModifyPrice;
  futopt.async_flag = 2;
  // Only the first two fields reach the frame, as comp and sett. The account type and the name
  // appear in the text form alone.
  const models::auth::Account account{"1234", "56789", "futopt", "王小明"};

  struct Case {
    const char* name;
    PreparedRequest request;
    std::string expected_frame;
    std::string expected_text_form;
  };
  // The requests must be prepared while the capture is alive, because the text form is stored at
  // preparation. The condition's request member is itself JSON but travels as a string, hence the
  // escaped quotes in the frame. Absent optional parts vanish from the frame without leaving a
  // null, whereas the text form prints them as None.
  const std::vector<Case> cases = {
      {"recovery after a login",
       prepare_request(kRecoverEvent, models::RecoverEvent{std::nullopt, after_login, 1}, nullptr),
       R"({"_oprn":"XCPRecover","_requestID":"41"}{"_json":1,"clerk":"32800","domn":"1","sbdm":"0"})",
       "RecoverEvent"},
      {"condition command, keys in byte order",
       prepare_condition_command({account, futopt, {"Cancel", R"({"guid":"g"})", "31"}, 1}, nullptr),
       R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"41"})"
       R"({"_asyn":2,"_json":1,"_oxtp":"15","clerk":"32800","comp":"1234","domn":"2","lino":"31",)"
       R"("request":"{\"guid\":\"g\"}","sbdm":"0","sett":"56789","webapi":"Cancel"})",
       R"(Command { account: Some(Account { branch_no: "1234", account: "56789", account_type: "futopt", )"
       R"(name: "王小明" }), stock_common: Some(StockCommon { oxtp: Some(ModifyPrice), clerk: Some("32800"), )"
       R"(domain: "2", sub_domain: "0", async_flag: Some(2) }), data: ConditionSet { webapi: "Cancel", )"
       R"(request: "{\"guid\":\"g\"}", lino: Some("31") }, is_json: 1 })"},
      {"condition command without parts",
       prepare_condition_command({std::nullopt, std::nullopt, {"Get", "{}", std::nullopt}, 1}, nullptr),
       R"({"_intf":"LTWVESQAL","_oprn":"AtxXBFTXORD","_requestID":"41"}{"_json":1,"request":"{}","webapi":"Get"})",
       R"(Command { account: None, stock_common: None, data: ConditionSet { webapi: "Get", request: "{}", )"
       R"(lino: None }, is_json: 1 })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_text(c.request, "41"), c.expected_frame);
    // The text form is optional and is dereferenced next, so a missing one must end the test here.
    ASSERT_TRUE(c.request.text_form.has_value());
    EXPECT_EQ(*c.request.text_form, c.expected_text_form);
  }
  EXPECT_EQ(
      util::single_line(after_login),
      R"(StockCommon { oxtp: None, clerk: Some("32800"), domain: "1", sub_domain: "0", async_flag: None })");
}

// A signature that does not verify with the certificate's public key is never given out: signed by
// a key that is not the certificate's, every way of preparing a signed request fails with the
// signing's error and leaves nothing to send, while an unsigned request goes as before.
TEST(RequestFrame, ASignatureThatDoesNotVerifyPreparesNothingToSend) {
  const auto& own = testing::user_identity("A123456789");
  const auto& other = testing::user_identity("B123456789");
  // Creation succeeds even though the key and the certificate belong to different identities; the
  // mismatch surfaces only when something is signed.
  auto certificate = LoadedCertificate::create(other.key.get(), own.cert.get());
  ASSERT_TRUE(certificate.has_value());
  const CertificateSlot slot = *certificate;
  // The expected error is held as a GeneralError so that it can be compared directly with what
  // each signing path returns.
  const GeneralError refused = CertError(CertError::PrivateKeyGenerateError{});
  const util::Json params = {{"b", "x"}, {"a", 1}};

  const auto signature = sign_base64(*slot, "x");
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error(), refused);
  // sign_request works on the document in place. The copy shows that a failed signing leaves no
  // partly added signature fields behind.
  util::Json untouched = params;
  const auto signed_in_place = sign_request(slot, untouched);
  ASSERT_FALSE(signed_in_place.has_value());
  EXPECT_EQ(signed_in_place.error(), refused);
  EXPECT_EQ(untouched, params);

  struct Case {
    const char* name;
    PreparedRequest request;
  };
  // Preparing does not return an error. The failure is stored in the request, so whoever sends it
  // has to look at signing_failure first. Both ways in are covered, from a ready document and from
  // a typed record.
  const Case cases[] = {
      {"from a document", prepare_params(kSignedOrder, params, slot, std::nullopt)},
      {"from a record", prepare_request(kSignedOrder, StockCommon{}, slot)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.request.signing_failure.has_value());
    EXPECT_EQ(*c.request.signing_failure, refused);
    // With empty parameters a caller that overlooks the failure still has no unsigned order text
    // to send.
    EXPECT_EQ(c.request.params_text, "");
  }
  // The same mismatched certificate does no harm to an unsigned type, because no signature is
  // attempted for it.
  EXPECT_FALSE(prepare_params(kQuery, params, slot, std::nullopt).signing_failure);
}

TEST(RequestFrame, SignatureOnlyForSignedTypesWithACertificate) {
  const auto& identity = testing::user_identity("A123456789");
  auto certificate = LoadedCertificate::create(identity.key.get(), identity.cert.get());
  ASSERT_TRUE(certificate.has_value());
  const CertificateSlot loaded = *certificate;
  // The values are chosen to strain the signing text: a null, a number, a string with a comma in
  // it, and keys given out of order.
  const util::Json params = {{"b", "x,y"}, {"a", nullptr}, {"c", 2}};

  struct Case {
    const char* name;
    const RequestType* type;
    CertificateSlot slot;
    bool signed_expected;
  };
  const std::vector<Case> cases = {
      {"signed type, no certificate", &kSignedOrder, nullptr, false},
      {"unsigned type, certificate", &kQuery, loaded, false},
      {"signed type, certificate", &kSignedOrder, loaded, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = prepare_params(*c.type, params, c.slot, std::nullopt);
    auto sent = util::parse_json(request.params_text);
    ASSERT_TRUE(sent.has_value());
    // Any one of the three fields makes this true, so for unsigned rows it proves that none was
    // added. Signed rows have each field checked separately below.
    EXPECT_EQ(sent->contains("_sigs") || sent->contains("_sigf") || sent->contains("_sign"),
              c.signed_expected);
    if (c.signed_expected) {
      // The signed text is the values in key order joined by commas. a is null, b is "x,y" and c
      // is 2, which gives "null,x,y,2"; the comma inside b is not escaped. _sigf lists the key
      // names in that same order.
      EXPECT_EQ((*sent)["_sigf"], "a,b,c");
      EXPECT_EQ((*sent)["_sigs"], cert_serial_text(*loaded));
      // Signing the text a second time and comparing works only because the same key and text give
      // the same signature.
      EXPECT_EQ((*sent)["_sign"], sign_base64(*loaded, "null,x,y,2").value());
      // The signature fields sort among the underscore keys, before the lower-case ones.
      EXPECT_LT(request.params_text.find("\"_sign\""), request.params_text.find("\"a\""));
    }
  }
}

TEST(RequestFrame, SecretsNeverReachLogFormsOrTextForms) {
  log::ScopedCapture capture;  // debug and trace on, so the masked forms are made
  auto phase1 = AuthenticatePhase1::create("A123456789", "hunter2", "2.5.0");
  phase1.nonce = "n0nce-secret";
  auto apikey = AuthenticateApiKey::create("A123456789", "api-secret", "2.5.0");
  auto dma = DMAAuthenticate::create("A123456789", "hunter2", "2.5.0");
  auto apikey_dma = AuthenticateApiKeyDMA::create("A123456789", "api-secret", "2.5.0");
  auto phase2 = AuthenticatePhase2::create("A123456789", "A123456789", "sig-secret", "1");
  phase2.nonce = "n0nce-secret";
  // Each secret is a distinctive word, so finding it in an output can't be a coincidence. The
  // requests are prepared while the capture is on, which is when the masked copies are stored.
  const std::vector<std::pair<const char*, PreparedRequest>> requests = {
      {"phase 1", prepare_request(kLogin, phase1, nullptr)},
      {"api key", prepare_request(kLogin, apikey, nullptr)},
      {"dma", prepare_request(kLogin, dma, nullptr)},
      {"api key dma", prepare_request(kLogin, apikey_dma, nullptr)},
      {"phase 2", prepare_request(kLogin, phase2, nullptr)},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    const std::string log_text = frame_log_text(request, "1");
    ASSERT_TRUE(request.text_form.has_value());
    // Each request is searched for all four words, although none contains them all, so one loop
    // serves the different login records.
    for (const char* secret : {"hunter2", "api-secret", "n0nce-secret", "sig-secret"}) {
      EXPECT_EQ(log_text.find(secret), std::string::npos) << log_text;
      EXPECT_EQ(request.text_form->find(secret), std::string::npos) << *request.text_form;
    }
    // Absence alone would also hold if the field had been dropped. This shows that auin is still
    // logged, with its value replaced.
    EXPECT_NE(log_text.find("\"auin\":\"***\""), std::string::npos) << log_text;
    // What is sent is untouched.
    EXPECT_NE(frame_text(request, "1"), log_text);
  }
  // Prepared before the debug level was turned on: the log form still masks.
  log::set_sink(nullptr, log::Level::Off);
  // With logging off, preparation stores no masked copy, so frame_log_text has to mask at the
  // moment it is called instead of falling back to the sent text.
  auto quiet = prepare_request(kLogin, phase1, nullptr);
  ASSERT_FALSE(quiet.masked_params_text.has_value());
  EXPECT_EQ(frame_log_text(quiet, "1").find("hunter2"), std::string::npos);
  EXPECT_NE(frame_log_text(quiet, "1").find("\"auin\":\"***\""), std::string::npos);
  EXPECT_EQ(
      util::single_line(phase1),
      R"(AuthenticatePhase1 { domn: 0, mode: 0, auca: 0, personal_id: "A123456789", auno: 0, password: ***, )"
      R"(version: "Tesmi_Py_API,2.5.0", clerk: "32800", is_json: 1, nonce: *** })");
  // An unset nonce prints as None and a set one as ***, so a log reader can still tell whether
  // there was one.
  phase1.nonce.reset();
  EXPECT_NE(util::single_line(phase1).find("nonce: None"), std::string::npos);
}

// What the gateway sends is logged with the members of the same secret keys masked, wherever
// they sit; a text that is not JSON shows only its length and first bytes.
TEST(RequestFrame, IncomingSecretsMaskedInLogForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"nonce message",
       R"({"_c":"SYS","_t":"SYS.TAPassport","Z":0}  {"TAPassport":{"nonce":"abc123","to":30}})",
       R"({"Z":0,"_c":"SYS","_t":"SYS.TAPassport"}{"TAPassport":{"nonce":"***","to":30}})"},
      {"token exchange reply",
       R"({"_oprn":"Ath3rdAUTHN","_requestID":"4"}{"XPSAUTHN":{"auth":"tok-xyz","ptid":"A1"}})",
       R"({"_oprn":"Ath3rdAUTHN","_requestID":"4"}{"XPSAUTHN":{"auth":"***","ptid":"A1"}})"},
      {"echoed login secrets anywhere",
       R"({"_requestID":"1"}{"auth":"sig","echo":{"auin":"Pw-1","list":[{"nonce":"n-2"},3]}})",
       R"({"_requestID":"1"}{"auth":"***","echo":{"auin":"***","list":[{"nonce":"***"},3]}})"},
      {"a key written with escapes", R"({"_requestID":"1"}{"\u0061uin":"Pw-1"})",
       R"({"_requestID":"1"}{"auin":"***"})"},
      {"no secret: as received", R"({"_requestID":"1"} {"ordn":"auin nonce"} )",
       R"({"_requestID":"1"} {"ordn":"auin nonce"} )"},
      {"not JSON", "not json at all", R"((not JSON, 15 bytes, begins "not json at all"))"},
      {"not JSON, cut before a secret key", R"({"_c":"SYS"}{"TAPassport":{"nonce":"abc123")",
       R"((not JSON, 43 bytes, begins "{\"_c\":\"SYS\"}{\"TAPassport\":{\""))"},
      {"JSON with bytes after it", R"({"_requestID":"1"}{"a":1}<html>)",
       R"((not JSON, 31 bytes, begins "{\"_requestID\":\"1\"}{\"a\":1}<html>"))"},
      {"long and binary", std::string(100, 'x') + "\x01",
       "(not JSON, 101 bytes, begins \"" + std::string(64, 'x') + "\")"},
      {"empty", "", R"((not JSON, 0 bytes, begins ""))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(masked_incoming_text(c.text), c.logged);
  }
  // A body already read shows the same way.
  auto body = util::parse_json(R"({"XPSAUTHN":{"auth":"tok"},"rows":[{"auin":"Pw"}],"ptid":"A1"})");
  ASSERT_TRUE(body);
  // Masking reaches into nested objects and into objects inside arrays, while ptid, which is not a
  // secret key, keeps its value.
  EXPECT_EQ(masked_body_text(*body), R"({"XPSAUTHN":{"auth":"***"},"ptid":"A1","rows":[{"auin":"***"}]})");
  EXPECT_EQ(masked_body_text(util::Json{{"ordn", "x"}}), R"({"ordn":"x"})");
}

}  // namespace
}  // namespace kavro::methods
