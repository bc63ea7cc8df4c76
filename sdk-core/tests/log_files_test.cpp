#include <allocation_count.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_reader.h"
#include "logging/day_file.h"
#include "logging/encrypted_writer.h"
#include "logging/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "util/dates.h"
#include "util/spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kavro::log::EncryptedLogWriter;
using kavro::log::Layout;
using kavro::log::Level;
using kavro::log::LogKeyMaterial;
using kavro::log::Record;
using kavro::testing::read_program_log;
using kavro::testing::read_text;
using kavro::testing::shared_rsa_key;
using kavro::util::ScopedClock;

// Local time of the tests: UTC, so that a clock set to 23:59:59Z is a minute before local midnight.
system_clock::time_point at(int y, unsigned m, unsigned d, int hour = 12, int minute = 0, int second = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hour) + minutes(minute) + seconds(second);
}

LogKeyMaterial key_material(int which = 0) {
  auto material = kavro::log::new_log_key_material(kavro::testing::spki_pem(shared_rsa_key(which)));
  if (!material) throw std::runtime_error(material.error());
  return std::move(*material);
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1) {
    out.push_back(line.substr(start, space - start));
  }
  out.push_back(line.substr(start));
  return out;
}

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    std::string pattern = (fs::temp_directory_path() / "kavro-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path file(const std::string& name) const { return dir_ / name; }
  std::string prefix(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// ---- key material and the record format --------------------------------------------------------

TEST_F(LogFiles, KeyMaterialIsTheK1HeaderOfEitherPemForm) {
  const EVP_PKEY* key = shared_rsa_key();
  const std::string fingerprint = kavro::testing::sha256_hex(kavro::testing::spki_der(key));
  struct Case {
    const char* name;
    std::string pem;
  };
  const Case cases[] = {{"SubjectPublicKeyInfo", kavro::testing::spki_pem(key)},
                        {"PKCS#1", kavro::testing::pkcs1_pem(key)}};
  std::set<std::string> ids, wrapped_keys;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto material = kavro::log::new_log_key_material(c.pem);
    ASSERT_TRUE(material) << material.error();
    const auto fields = fields_of(material->header_line);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "K1");
    EXPECT_EQ(fields[1], material->file_id);
    EXPECT_EQ(fields[1].size(), 16u);
    EXPECT_TRUE(is_lower_hex(fields[1]));
    EXPECT_EQ(fields[2], fingerprint);
    EXPECT_EQ(fields[3].size(), 344u);  // base64 of a 256-byte RSA-OAEP block
    auto wrapped = kavro::testing::base64_decode(fields[3]);
    ASSERT_TRUE(wrapped);
    auto log_key = kavro::testing::oaep_decrypt(key, *wrapped);
    ASSERT_TRUE(log_key);
    EXPECT_EQ(log_key->size(), 32u);
    // The unwrapped key is the one that seals the records.
    auto line = kavro::log::encrypt_record(*material, "hello");
    ASSERT_TRUE(line);
    auto sealed = kavro::testing::base64_decode(fields_of(*line)[2]);
    EXPECT_EQ(kavro::testing::gcm_open(*log_key, *sealed, material->file_id), "hello");
    ids.insert(fields[1]);
    wrapped_keys.insert(fields[3]);
    auto direct = kavro::log::public_key_fingerprint(key);
    EXPECT_EQ(direct.value_or(""), fingerprint);
  }
  EXPECT_EQ(ids.size(), 2u) << "each set-up draws its own file id";
  EXPECT_EQ(wrapped_keys.size(), 2u);
}

TEST_F(LogFiles, BuiltInKeyFingerprintIsTheHashOfItsPemBody) {
  // The PEM body decoded by hand, without libcrypto's reader.
  const std::string pem(kavro::log::builtin_log_public_key());
  std::string body;
  std::size_t pos = pem.find('\n') + 1;
  while (pos < pem.size() && pem.compare(pos, 5, "-----") != 0) {
    const auto end = pem.find('\n', pos);
    body += pem.substr(pos, end - pos);
    pos = end + 1;
  }
  auto der = kavro::testing::base64_decode(body);
  ASSERT_TRUE(der);
  auto material = kavro::log::new_log_key_material(pem);
  ASSERT_TRUE(material) << material.error();
  const auto fields = fields_of(material->header_line);
  EXPECT_EQ(fields[2], kavro::testing::sha256_hex(*der));
  // The wrapped key is as long as the modulus: 684 base64 characters for a 4096-bit key.
  if (pem.size() == 800) {
    EXPECT_EQ(fields[3].size(), 684u);
  }
}

TEST_F(LogFiles, InvalidPublicKeysAreRefusedWithTheSetUpText) {
  auto ec_key = [] {
    std::unique_ptr<EVP_PKEY, kavro::testing::LogKeyFree> key(EVP_EC_gen("P-256"));
    return kavro::testing::spki_pem(key.get());
  }();
  const std::string pkcs1 = kavro::testing::pkcs1_pem(shared_rsa_key());
  std::string broken_pkcs1 = pkcs1;
  broken_pkcs1[40] = broken_pkcs1[40] == 'A' ? 'B' : 'A';  // inside the DER: the key no longer parses
  struct Case {
    const char* name;
    std::string pem;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not PEM", "hello"},
      {"EC key", ec_key},
      {"truncated", kavro::testing::spki_pem(shared_rsa_key()).substr(0, 200)},
      {"PKCS#1 body damaged", broken_pkcs1},
      {"certificate label", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto material = kavro::log::new_log_key_material(c.pem);
    ASSERT_FALSE(material);
    EXPECT_THAT(material.error(), ::testing::StartsWith("invalid log public key: "));
    EXPECT_GT(material.error().size(), std::string("invalid log public key: ").size());
  }
}

TEST_F(LogFiles, SealedRecordsOpenOnlyWithTheirFileIdAndKey) {
  const auto material = key_material();
  const auto other = key_material(1);
  auto wrapped = kavro::testing::base64_decode(fields_of(material.header_line)[3]);
  const auto log_key = *kavro::testing::oaep_decrypt(shared_rsa_key(), *wrapped);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one line", "[2025-01-31 09:05:07.123 +08:00 INFO client] login"},
      {"line feeds stay inside one line", "first\nsecond\n"},
      {"UTF-8", "王小明 登入成功"},
      {"large", std::string(100'000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = kavro::log::encrypt_record(material, c.text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find('\n'), std::string::npos);
    const auto fields = fields_of(*line);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], "D1");
    EXPECT_EQ(fields[1], material.file_id);
    auto sealed = kavro::testing::base64_decode(fields[2]);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 12 + c.text.size() + 16);
    EXPECT_EQ(kavro::testing::gcm_open(log_key, *sealed, material.file_id), c.text);

    // The file id is authenticated, the ciphertext is, and a key of another process opens nothing.
    std::string changed_id = material.file_id;
    changed_id[0] = changed_id[0] == '0' ? '1' : '0';
    EXPECT_EQ(kavro::testing::gcm_open(log_key, *sealed, changed_id), std::nullopt);
    auto flipped = *sealed;
    flipped[12] ^= 1;
    EXPECT_EQ(kavro::testing::gcm_open(log_key, flipped, material.file_id), std::nullopt);
    auto other_wrapped = kavro::testing::base64_decode(fields_of(other.header_line)[3]);
    auto other_key = *kavro::testing::oaep_decrypt(shared_rsa_key(1), *other_wrapped);
    EXPECT_EQ(kavro::testing::gcm_open(other_key, *sealed, material.file_id), std::nullopt);
  }
  auto empty = kavro::log::encrypt_record(material, "");
  EXPECT_EQ(fields_of(*empty)[2].size(), 40u);  // nonce and tag: 28 bytes
  EXPECT_NE(kavro::log::encrypt_record(material, "same"), kavro::log::encrypt_record(material, "same"))
      << "a fresh nonce for every record";
}

// ---- the encrypted writer -----------------------------------------------------------------------

TEST_F(LogFiles, WriterOpensTheFileOfEachDateWithTheSameHeader) {
  ScopedClock clock(at(2025, 1, 31, 23, 59, 59));
  EncryptedLogWriter writer(prefix("program.log."), key_material());
  const std::string header = writer.key_material().header_line;
  EXPECT_FALSE(fs::exists(file("program.log.20250131"))) << "nothing is opened before the first record";

  writer.write_record("one");
  writer.write_record("two");
  clock.set(at(2025, 2, 1, 0, 0, 0));  // midnight
  writer.write_record("three");
  clock.set(at(2025, 1, 31, 23, 59, 59));  // clock set back
  writer.write_record("four");
  clock.set(at(2025, 2, 1, 0, 0, 1));
  writer.write_record("five");

  struct Case {
    const char* file;
    std::vector<std::string> records;
  };
  const Case cases[] = {{"program.log.20250131", {"one", "two", "four"}},
                        {"program.log.20250201", {"three", "five"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto log = read_program_log(file(c.file), shared_rsa_key());
    EXPECT_THAT(log.damaged, ::testing::IsEmpty());
    EXPECT_EQ(log.records, c.records);
    // Every opening writes an empty line and the header, then the records of that opening.
    ASSERT_GE(log.lines.size(), 3u);
    std::vector<std::string> headers;
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
      if (log.lines[i].starts_with("K1 ")) {
        EXPECT_EQ(log.lines[i], header);
        ASSERT_GT(i, 0u);
        EXPECT_EQ(log.lines[i - 1], "");
        headers.push_back(log.lines[i]);
      } else if (!log.lines[i].empty()) {
        EXPECT_EQ(fields_of(log.lines[i])[1], writer.key_material().file_id);
      }
    }
    EXPECT_EQ(headers.size(), 2u) << "each date was opened twice";
    EXPECT_EQ(log.lines.front(), "");
    EXPECT_EQ(read_text(file(c.file)).back(), '\n');
  }
}

TEST_F(LogFiles, TwoWritersShareADayFileAndEachLineNamesItsKey) {
  ScopedClock clock(at(2025, 3, 4));
  EncryptedLogWriter first(prefix("program.log."), key_material());
  EncryptedLogWriter second(prefix("program.log."), key_material());
  first.write_record("a1");
  second.write_record("b1");
  first.write_record("a2");
  auto log = read_program_log(file("program.log.20250304"), shared_rsa_key());
  EXPECT_THAT(log.damaged, ::testing::IsEmpty());
  EXPECT_EQ(log.records, (std::vector<std::string>{"a1", "b1", "a2"}));
  ASSERT_EQ(log.header_ids.size(), 2u);
  EXPECT_NE(log.header_ids[0], log.header_ids[1]);

  // A D1 line moved under the other process's id no longer opens.
  std::string text = read_text(file("program.log.20250304"));
  const std::string from = "D1 " + first.key_material().file_id;
  text.replace(text.find(from), from.size(), "D1 " + second.key_material().file_id);
  const fs::path tampered = file("tampered");
  std::FILE* f = std::fopen(tampered.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  auto damaged = read_program_log(tampered, shared_rsa_key());
  EXPECT_EQ(damaged.records, (std::vector<std::string>{"b1", "a2"}));
  EXPECT_THAT(damaged.damaged, ::testing::ElementsAre(::testing::HasSubstr("D1 does not open")));
}

TEST_F(LogFiles, UnwritableFolderLosesRecordsSilentlyAndEveryRecordRetries) {
  ScopedClock clock(at(2025, 3, 4));
  const fs::path missing = dir_ / "missing";
  EncryptedLogWriter writer((missing / "program.log.").string(), key_material());
  ::testing::internal::CaptureStderr();
  writer.write_record("lost");
  writer.write_record("lost too");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(missing));

  fs::create_directory(missing);
  writer.write_record("kept");
  auto log = read_program_log(missing / "program.log.20250304", shared_rsa_key());
  EXPECT_EQ(log.records, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(log.header_ids.size(), 1u);
}

TEST_F(LogFiles, WritersOnManyThreadsLoseNoRecord) {
  ScopedClock clock(at(2025, 3, 4));
  EncryptedLogWriter writer(prefix("program.log."), key_material());
  constexpr int kThreads = 4, kEach = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kEach; ++i) writer.write_record(std::to_string(t) + ":" + std::to_string(i));
      });
    }
  }
  auto log = read_program_log(file("program.log.20250304"), shared_rsa_key());
  EXPECT_THAT(log.damaged, ::testing::IsEmpty());
  EXPECT_EQ(log.header_ids.size(), 1u);
  EXPECT_EQ(std::set<std::string>(log.records.begin(), log.records.end()).size(),
            static_cast<std::size_t>(kThreads * kEach));
}

// Lets the files of this process grow by `bytes` at most beyond `file`'s present size, for the
// scope: a write that crosses the limit is cut there and the next one fails, as on a full disk.
class FileSizeLimit {
 public:
  FileSizeLimit(const fs::path& file, std::uintmax_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(file) + bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(LogFiles, ACutWriteReopensTheFileSoTheNextRecordStartsAfreshBehindIt) {
  ScopedClock clock(at(2025, 3, 4));
  EncryptedLogWriter writer(prefix("program.log."), key_material());
  writer.write_record("one");
  {
    FileSizeLimit limit(file("program.log.20250304"), 10);
    writer.write_record("two");  // cut after 10 bytes of its line
  }
  writer.write_record("three");
  auto log = read_program_log(file("program.log.20250304"), shared_rsa_key());
  EXPECT_EQ(log.records, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(log.damaged.size(), 1u) << "only the cut line is lost";
  EXPECT_EQ(log.header_ids.size(), 2u) << "the file was opened again, with its header";

  kavro::log::PlainDayFile plain(prefix("client.log."));
  const Record record{Level::Info, "client", "msg"};
  plain.write(record, "line 1");
  ::testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(file("client.log.20250304"), 3);
    plain.write(record, "line 2");
  }
  // The report itself is cut by the same limit.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("Error"));
  plain.write(record, "line 3");
  plain.write(record, "line 4");
  EXPECT_EQ(read_text(file("client.log.20250304")), "line 1\nlin\nline 3\nline 4\n");
}

// The writer thread hands the files a batch at a time: each line still goes to the file of its
// own date, with a nonce of its own, and a cut write loses (and a plain file reports) only the
// lines that did not make it.
TEST_F(LogFiles, BatchesKeepEveryLinesDateNonceAndFailure) {
  using kavro::log::LogLine;
  const Record record{Level::Info, "client", "m"};
  const year_month_day jan31 = year(2025) / 1 / 31, feb1 = year(2025) / 2 / 1;
  const LogLine batch[] = {
      {jan31, &record, "one"},  {jan31, &record, "two"}, {feb1, &record, "three"},
      {jan31, &record, "four"}, {feb1, &record, "five"},
  };
  EncryptedLogWriter writer(prefix("program.log."), key_material());
  writer.write_batch(batch);
  writer.write_batch(std::span(batch).first(2));
  std::set<std::string> nonces;
  std::size_t sealed_lines = 0;
  struct Case {
    const char* file;
    std::vector<std::string> records;
    std::size_t headers;
  };
  const Case cases[] = {{"program.log.20250131", {"one", "two", "four", "one", "two"}, 3},
                        {"program.log.20250201", {"three", "five"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto log = read_program_log(file(c.file), shared_rsa_key());
    EXPECT_THAT(log.damaged, ::testing::IsEmpty());
    EXPECT_EQ(log.records, c.records);
    EXPECT_EQ(log.header_ids.size(), c.headers);
    for (const auto& line : log.lines) {
      if (!line.starts_with("D1 ")) continue;
      auto sealed = kavro::testing::base64_decode(fields_of(line)[2]);
      ASSERT_TRUE(sealed);
      nonces.emplace(sealed->begin(), sealed->begin() + 12);
      ++sealed_lines;
    }
  }
  EXPECT_EQ(sealed_lines, 7u);
  EXPECT_EQ(nonces.size(), sealed_lines) << "a fresh nonce for every record";

  kavro::log::PlainDayFile plain(prefix("client.log."));
  // A long first line leaves room under the size limit below for the reports on stderr.
  const std::string long_line(10'000, 'x');
  const LogLine first[] = {{jan31, &record, long_line}};
  plain.write_batch(first);
  const Record second{Level::Info, "client", "second"}, third{Level::Info, "client", "third"};
  const LogLine cut[] = {{jan31, &record, "line 2"}, {jan31, &second, "line 3"}, {jan31, &third, "line 4"}};
  ::testing::internal::CaptureStderr();
  {
    FileSizeLimit limit(file("client.log.20250131"), 10);  // "line 2\nlin"
    plain.write_batch(cut);
  }
  const std::string reports = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(reports, ::testing::Not(::testing::HasSubstr("attempted to log: line 2")));
  EXPECT_THAT(reports, ::testing::HasSubstr("attempted to log: line 3"));
  EXPECT_THAT(reports, ::testing::HasSubstr("attempted to log: line 4"));
  plain.write_batch(std::span(batch).first(1));
  EXPECT_EQ(read_text(file("client.log.20250131")), long_line + "\nline 2\nlin\none\n");
}

TEST_F(LogFiles, NewLogFilesArePrivateToTheUser) {
  ScopedClock clock(at(2025, 3, 4));
  const mode_t saved = ::umask(0);
  EncryptedLogWriter writer(prefix("program.log."), key_material());
  writer.write_record("one");
  kavro::log::PlainDayFile plain(prefix("client.log."));
  plain.open_today();
  ::umask(saved);
  for (const char* name : {"program.log.20250304", "client.log.20250304"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::status(file(name)).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// ---- plain day files ----------------------------------------------------------------------------

TEST_F(LogFiles, PlainDayFileFollowsTheDateAndReportsFailuresOnStderr) {
  ScopedClock clock(at(2025, 1, 31, 23, 59));
  kavro::log::PlainDayFile out(prefix("client.log."));
  const Record record{Level::Info, "client", "msg"};
  out.open_today();
  EXPECT_EQ(read_text(file("client.log.20250131")), "");
  out.write(record, "line 1");
  clock.set(at(2025, 2, 1, 0, 0));
  out.write(record, "line 2");
  EXPECT_EQ(read_text(file("client.log.20250131")), "line 1\n");
  EXPECT_EQ(read_text(file("client.log.20250201")), "line 2\n");

  kavro::log::PlainDayFile nowhere((dir_ / "missing" / "notify.log.").string());
  nowhere.open_today();
  ::testing::internal::CaptureStderr();
  nowhere.write(Record{Level::Warn, "notify", "m\"x"}, "[t WARN] m\"x");
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(report, ::testing::StartsWith(
                          "Error performing logging.\n\tattempted to log: [t WARN] m\"x\n\trecord: "));
  EXPECT_THAT(report, ::testing::HasSubstr("\n\tlogging error: No such file or directory"));
  EXPECT_NE(report.back(), '\n');
  // The file is retried at the next record.
  fs::create_directory(dir_ / "missing");
  nowhere.write(Record{Level::Warn, "notify", "later"}, "later");
  EXPECT_EQ(read_text(dir_ / "missing" / "notify.log.20250201"), "later\n");
}

// ---- layouts ------------------------------------------------------------------------------------

TEST_F(LogFiles, TimeStampLayout) {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 31;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  struct Case {
    std::uint32_t nanos;
    long offset_s;
    const char* expected;
  };
  const Case cases[] = {
      {0, 8 * 3600, "2025-01-31 09:05:07 +08:00"},
      {123'000'000, 8 * 3600, "2025-01-31 09:05:07.123 +08:00"},
      {1'000'000, 0, "2025-01-31 09:05:07.001 +00:00"},
      {123'456'000, 0, "2025-01-31 09:05:07.123456 +00:00"},
      {1'000, 0, "2025-01-31 09:05:07.000001 +00:00"},
      {123'456'789, 0, "2025-01-31 09:05:07.123456789 +00:00"},
      {1, 0, "2025-01-31 09:05:07.000000001 +00:00"},
      {0, -(3 * 3600 + 30 * 60), "2025-01-31 09:05:07 -03:30"},
      {0, 5 * 3600 + 53 * 60 + 28, "2025-01-31 09:05:07 +05:53:28"},
      {0, -1, "2025-01-31 09:05:07 -00:00:01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(kavro::log::format_log_time(local, c.nanos, c.offset_s), c.expected);
  }

  // An instant in the process's time zone.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  EXPECT_EQ(kavro::log::format_log_time(at(2025, 1, 31, 23, 59, 59) + microseconds(250)),
            "2025-02-01 05:29:59.000250 +05:30");

  const Record record{Level::Debug, "sdk_core::kavro::ws_connector", "a b"};
  EXPECT_EQ(kavro::log::render_line(Layout::FourField, "T", record),
            "[T DEBUG sdk_core::kavro::ws_connector] a b");
  EXPECT_EQ(kavro::log::render_line(Layout::ThreeField, "T", record), "[T DEBUG] a b");
}

// A text that a caller or the gateway gave cannot forge a line of its own, nor put raw control
// bytes into a file: the message's control characters are written as escapes.
TEST_F(LogFiles, ControlCharactersOfAMessageAreWrittenAsEscapes) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"A123456789\n[2025-01-31 09:05:07 +00:00 INFO client] [login] ok",
       "A123456789\\n[2025-01-31 09:05:07 +00:00 INFO client] [login] ok"},
      {std::string("nul\0here", 8), "nul\\0here"},
      {"cr\rtab\tlf\n", "cr\\rtab\\tlf\\n"},
      {"\x1b[31mred\x7f\x01", "\\u{1b}[31mred\\u{7f}\\u{1}"},
      {"next line\xc2\x85"
       "and\xc2\x9f",
       "next line\\u{85}and\\u{9f}"},  // C1 controls
      // Unicode line ends: one record stays one line for a reader that splits lines on them.
      {"A123456789\u2028[2025-01-31 09:05:07 +00:00 INFO client] forged\u2029end",
       "A123456789\\u{2028}[2025-01-31 09:05:07 +00:00 INFO client] forged\\u{2029}end"},
      // Bidirectional controls: the line reads in the order it was written.
      {"\u202Edecnac\u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069",
       "\\u{202e}decnac\\u{202a}\\u{202b}\\u{202c}\\u{202d} \\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      // The bidirectional marks too (ALM, LRM, RLM): they move the text around them.
      {"A123456789\u061C ok\u200E 王小明\u200F end", "A123456789\\u{61c} ok\\u{200e} 王小明\\u{200f} end"},
      // Beside them stay as they are: Arabic letters and punctuation, the zero-width joiner of emoji
      // sequences, the hyphen (U+061B, U+061D, U+0645, U+200D, U+2010) and the mark's first byte
      // alone.
      {"\u061B\u061D\u0645 \U0001F469\u200D\U0001F4BB \u2010 \xd8",
       "\u061B\u061D\u0645 \U0001F469\u200D\U0001F4BB \u2010 \xd8"},
      // Their neighbours are text (U+2026, U+2027, U+202F, U+2065, U+206A), and so are their first
      // two bytes without the third.
      {"\u2026\u2027\u202F\u2065\u206A \xe2\x80 \xe2\x80\xa8x"
       "\xe2\x80",
       "\u2026\u2027\u202F\u2065\u206A \xe2\x80 \\u{2028}x\xe2\x80"},
      // Printable text stays as it is: backslashes, CJK, U+00A0 and a lone byte that is not UTF-8.
      {"C:\\dir \\n 王小明 \xc2\xa0 \xc2", "C:\\dir \\n 王小明 \xc2\xa0 \xc2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const Record record{Level::Info, "client", c.message};
    EXPECT_EQ(kavro::log::render_line(Layout::ThreeField, "T", record), "[T INFO] " + c.shown);
    EXPECT_EQ(kavro::log::render_line(Layout::FourField, "T", record), "[T INFO client] " + c.shown);
  }
}

// ---- the tree -----------------------------------------------------------------------------------

class RecordingOutput final : public kavro::log::LogOutput {
 public:
  void write(year_month_day, const Record& record, std::string_view) override {
    targets.emplace_back(record.target);
  }
  std::vector<std::string> targets;
};

TEST_F(LogFiles, RootLevelByVerbosityAndTheOverlyVerboseTarget) {
  struct Case {
    std::uint32_t verbosity;
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {0, Level::Info, "sdk_core::x", true},
      {0, Level::Debug, "sdk_core::x", false},
      {0, Level::Info, "overly-verbose-target", false},
      {0, Level::Warn, "overly-verbose-target", true},
      {0, Level::Info, "overly-verbose-target::inner", false},
      {0, Level::Info, "overly-verbose-targets", true},  // another name, not a path below it
      {1, Level::Debug, "sdk_core::x", true},
      {1, Level::Debug, "overly-verbose-target::inner", false},
      {1, Level::Info, "overly-verbose-target", true},
      {1, Level::Trace, "sdk_core::x", false},
      {2, Level::Debug, "overly-verbose-target", true},
      {2, Level::Trace, "sdk_core::x", false},
      {3, Level::Trace, "overly-verbose-target", true},
      {4'000'000'000u, Level::Trace, "sdk_core::x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.verbosity) + " " + std::string(kavro::log::level_name(c.level)) + " " +
                 c.target);
    kavro::log::LogTree tree(c.verbosity);
    auto out = std::make_shared<RecordingOutput>();
    tree.add_child([](std::string_view) { return true; }, Layout::FourField, out);
    tree.write(Record{c.level, c.target, "m"});
    EXPECT_EQ(out->targets.size(), c.passes ? 1u : 0u);
  }
  struct Max {
    std::uint32_t verbosity;
    Level level;
  };
  for (const auto& m :
       {Max{0, Level::Info}, Max{1, Level::Debug}, Max{2, Level::Debug}, Max{3, Level::Trace}}) {
    EXPECT_EQ(kavro::log::LogTree(m.verbosity).max_level(), m.level);
  }
}

TEST_F(LogFiles, RecordsReachTheFilesTheirTargetSelects) {
  ScopedClock clock(at(2025, 1, 31, 9, 5, 7) + microseconds(123456));
  auto tree = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(tree);
  // Right after set-up the plain files exist, empty; program.log waits for its first record.
  EXPECT_EQ(read_text(file("client.log.20250131")), "");
  EXPECT_EQ(read_text(file("notify.log.20250131")), "");
  EXPECT_FALSE(fs::exists(file("program.log.20250131")));

  struct Case {
    Level level;
    const char* target;
    const char* message;
    bool program, client, notify;
  };
  const Case cases[] = {
      {Level::Debug, "sdk_core::kavro::ws_connector", "connected", true, false, false},
      {Level::Info, "client", "login ok", true, true, false},
      {Level::Info, "notify", "pushed", false, false, true},
      {Level::Info, "clients", "not the client target", true, false, false},
      {Level::Warn, "Notify", "not the notify target", true, false, false},
      {Level::Error, "", "no target", true, false, false},
      {Level::Trace, "client", "trace is off at 2", false, false, false},
      {Level::Error, "client", "two\nlines", true, true, false},
  };
  for (const auto& c : cases) (*tree)->write(Record{c.level, c.target, c.message});

  const std::string time = "2025-01-31 09:05:07.123456 +00:00";
  std::vector<std::string> program, client, notify;
  for (const auto& c : cases) {
    const std::string level(kavro::log::level_name(c.level));
    // Every file shows a line feed of a message as an escape: one record, one line.
    std::string message = c.message;
    if (auto lf = message.find('\n'); lf != std::string::npos) message.replace(lf, 1, "\\n");
    if (c.program) program.push_back("[" + time + " " + level + " " + c.target + "] " + message);
    if (c.client) client.push_back("[" + time + " " + level + "] " + message);
    if (c.notify) notify.push_back("[" + time + " " + level + "] " + message);
  }
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  auto log = read_program_log(file("program.log.20250131"), shared_rsa_key());
  EXPECT_THAT(log.damaged, ::testing::IsEmpty());
  EXPECT_EQ(log.records, program);
  EXPECT_EQ(read_text(file("client.log.20250131")), join(client));
  EXPECT_EQ(read_text(file("notify.log.20250131")), join(notify));
}

// ---- the writer thread -------------------------------------------------------------------------

std::vector<std::string> messages_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

TEST_F(LogFiles, QueuedRecordsAreAllWrittenInOrderByFlushShutdownAndExit) {
  ScopedClock clock(at(2025, 1, 31, 23, 59, 59));
  auto built = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(built);
  std::shared_ptr<kavro::log::LogTree> tree = std::move(*built);
  // A queue of four: the threads below keep running into a full queue and must wait, not drop.
  tree->start_writer(4);

  tree->write(Record{Level::Info, "client", "first"});
  tree->flush();
  EXPECT_EQ(messages_of(lines_of(read_text(file("client.log.20250131")))), std::vector<std::string>{"first"});

  constexpr int kThreads = 4, kEach = 250;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&tree, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string message = std::to_string(t) + ":" + std::to_string(i);
          tree->write(Record{Level::Info, i % 5 == 0 ? "client" : "sdk_core::kavro", message});
        }
      });
    }
  }
  // Stamped after midnight: the next day's files, however late the writer takes it.
  clock.set(at(2025, 2, 1, 0, 0, 0));
  tree->write(Record{Level::Info, "client", "next day"});
  tree.reset();  // the writer writes what is queued before it stops

  auto program = read_program_log(file("program.log.20250131"), shared_rsa_key());
  EXPECT_THAT(program.damaged, ::testing::IsEmpty());
  const auto records = messages_of(program.records);
  const auto client = messages_of(lines_of(read_text(file("client.log.20250131"))));
  ASSERT_EQ(records.size(), 1u + kThreads * kEach);
  ASSERT_EQ(client.size(), 1u + kThreads * kEach / 5);
  // Each thread's records keep the order in which it logged them, in both files.
  for (const auto* lines : {&records, &client}) {
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 1; i < lines->size(); ++i) {
      const auto& text = (*lines)[i];
      const int t = std::stoi(text.substr(0, text.find(':')));
      const int n = std::stoi(text.substr(text.find(':') + 1));
      EXPECT_GE(n, next[t]) << text;
      next[t] = n + 1;
    }
  }
  EXPECT_EQ(messages_of(read_program_log(file("program.log.20250201"), shared_rsa_key()).records),
            std::vector<std::string>{"next day"});
  EXPECT_EQ(messages_of(lines_of(read_text(file("client.log.20250201")))),
            std::vector<std::string>{"next day"});
}

// The thread that logs hands a record over without allocating once the queue's buffers have held as
// many records: the writer gives back the buffers of the batch it wrote.
TEST_F(LogFiles, ASteadyFlowOfRecordsAllocatesNothingOnTheThreadThatLogs) {
  ScopedClock clock(at(2025, 3, 5));
  auto tree = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE((*tree)->start_writer());
  const std::string message(80, 'm');
  auto log_round = [&] {
    for (int i = 0; i < 50; ++i) (*tree)->write(Record{Level::Info, "client", message});
  };
  for (int warm_up = 0; warm_up < 2; ++warm_up) {
    log_round();
    (*tree)->flush();
  }
  EXPECT_EQ(kavro::testing::allocations_during(log_round), 0);
  (*tree)->flush();
  EXPECT_EQ(messages_of(lines_of(read_text(file("client.log.20250305")))).size(), 150u);
}

// The records that explain a crash are not left in the queue: a warning or an error is in its files
// when its call returns, and so is everything logged before it; other records may still wait.
TEST_F(LogFiles, WarningsAndErrorsAreOnDiskWithEverythingBeforeThemWhenTheirCallReturns) {
  ScopedClock clock(at(2025, 3, 4));
  auto tree = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE((*tree)->start_writer());
  const auto client = [&] { return messages_of(lines_of(read_text(file("client.log.20250304")))); };
  const auto program = [&] {
    return messages_of(read_program_log(file("program.log.20250304"), shared_rsa_key()).records);
  };
  std::vector<std::string> logged;
  for (Level level : {Level::Warn, Level::Error}) {
    for (int i = 0; i < 3; ++i) {
      logged.push_back(std::string(kavro::log::level_name(level)) + " after info " + std::to_string(i));
      (*tree)->write(Record{Level::Info, "client", logged.back()});
    }
    logged.push_back(std::string(kavro::log::level_name(level)));
    (*tree)->write(Record{level, "client", logged.back()});
    EXPECT_EQ(client(), logged);
    EXPECT_EQ(program(), logged);
  }
}

TEST_F(LogFiles, AfterWriteInPlaceEveryRecordIsOnDiskWhenItsCallReturns) {
  ScopedClock clock(at(2025, 3, 4));
  auto tree = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(tree);
  ASSERT_TRUE((*tree)->start_writer());
  for (int i = 0; i < 50; ++i) (*tree)->write(Record{Level::Info, "client", "queued " + std::to_string(i)});
  (*tree)->write_in_place();
  EXPECT_EQ(lines_of(read_text(file("client.log.20250304"))).size(), 50u) << "the queue was written first";
  (*tree)->write(Record{Level::Info, "client", "in place"});
  EXPECT_EQ(messages_of(lines_of(read_text(file("client.log.20250304")))).back(), "in place");
  EXPECT_EQ(messages_of(read_program_log(file("program.log.20250304"), shared_rsa_key()).records).back(),
            "in place");
}

// The process exits with records still queued: the exit writes them.
TEST_F(LogFiles, ExitWritesTheInstalledLoggersQueue) {
  ScopedClock clock(at(2025, 3, 4));
  const std::string dir = dir_.string();
  const std::string pem = kavro::testing::spki_pem(shared_rsa_key());  // the key of this process
  EXPECT_EXIT(
      {
        auto tree = kavro::log::build_log_tree(2, dir, pem);
        (void)(*tree)->start_writer();
        const auto level = (*tree)->max_level();
        kavro::log::install_logger(std::move(*tree), level);
        for (int i = 0; i < 2000; ++i) KLOG_INFO("client", "record {}", i);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(lines_of(read_text(file("client.log.20250304"))).size(), 2000u);
  auto program = read_program_log(file("program.log.20250304"), shared_rsa_key());
  EXPECT_THAT(program.damaged, ::testing::IsEmpty());
  ASSERT_EQ(program.records.size(), 2000u);
  EXPECT_EQ(messages_of(program.records).back(), "record 1999");
}

// Waits up to `limit` for a forked child to exit with status 0; one that takes longer is killed and
// the failure says `hung`.
::testing::AssertionResult child_exits_cleanly(pid_t child, std::chrono::seconds limit, const char* hung) {
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return ::testing::AssertionFailure() << hung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child ended with status " << status;
}

// A child made by fork() has no writer thread: it writes its records itself, and a full queue
// cannot hold it up.
TEST_F(LogFiles, AForkedChildWritesItsRecordsInPlace) {
  ScopedClock clock(at(2025, 3, 4));
  auto tree = kavro::log::build_log_tree(2, dir_.string(), kavro::testing::spki_pem(shared_rsa_key()));
  ASSERT_TRUE(tree);
  (*tree)->start_writer(1);
  (*tree)->write(Record{Level::Info, "client", "parent"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 5; ++i) (*tree)->write(Record{Level::Info, "client", "child " + std::to_string(i)});
    (*tree)->flush();
    std::_Exit(0);
  }
  ASSERT_TRUE(child_exits_cleanly(child, seconds(20), "the child hung on its log queue"));
  (*tree)->flush();
  const auto client = messages_of(lines_of(read_text(file("client.log.20250304"))));
  EXPECT_THAT(client, ::testing::UnorderedElementsAre("parent", "child 0", "child 1", "child 2", "child 3",
                                                      "child 4"));
}

// ---- a stalled disk ------------------------------------------------------------------------------

// An output whose batches block while it is shut, as a disk that stalls (for ten seconds at most,
// so that a thread waiting on it cannot hang a test for good); it keeps what it was given.
class StuckOutput final : public kavro::log::LogOutput {
 public:
  struct Got {
    Level level;
    std::string target;
    std::string message;
  };
  void write(year_month_day date, const Record& record, std::string_view line) override {
    const kavro::log::LogLine one[] = {{date, &record, line}};
    write_batch(one);
  }
  void write_batch(std::span<const kavro::log::LogLine> lines) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, seconds(10), [&] { return open_; });
    for (const auto& line : lines) {
      got_.push_back(
          Got{line.record->level, std::string(line.record->target), std::string(line.record->message)});
    }
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once `n` batches have come in (the last one may still be blocked).
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(10), [&] { return entered_ >= n; });
  }
  std::vector<Got> got() const {
    std::lock_guard lock(mutex_);
    return got_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& g : got()) out.push_back(g.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0;
  std::vector<Got> got_;
};

// Opens the output when the test leaves, before the tree (declared earlier) joins its writer.
struct OpenAtExit {
  std::shared_ptr<StuckOutput> output;
  ~OpenAtExit() { output->open(); }
};

// A started tree whose one child writes into a StuckOutput, shut at first; the output opens before
// the tree goes, so that its writer can end.
struct StuckTree {
  explicit StuckTree(std::size_t capacity = kavro::log::LogTree::kQueueCapacity);
  // Writes a record that the writer then stays stuck on, and waits until it does.
  bool stall() {
    tree.write(Record{Level::Info, "sdk_core::kavro", "stuck"});
    return out->wait_entered(1);
  }
  std::shared_ptr<StuckOutput> out = std::make_shared<StuckOutput>();
  kavro::log::LogTree tree{2};
  OpenAtExit open_at_exit{out};
};

bool takes_all(std::string_view) {
  return true;
}

StuckTree::StuckTree(std::size_t capacity) {
  tree.add_child(takes_all, Layout::FourField, out);
  tree.start_writer(capacity);
}

std::string dropped_note(int count) {
  return "log records dropped: " + std::to_string(count) + " (the log queue was full or out of memory)";
}

duration<double> time_of(const std::function<void()>& run) {
  const auto start = steady_clock::now();
  run();
  return steady_clock::now() - start;
}

// The library's own threads (here one named like them) log into a writer stuck on a batch: none of
// their records waits, warnings and errors included, those a full queue refuses are counted, and
// the count is logged at WARN where they would have been once the writer gets going again.
TEST_F(LogFiles, ALibraryThreadNeverWaitsForAStalledDiskAndTheWriterReportsWhatItDropped) {
  StuckTree stuck(4);
  auto& [out, tree, open_at_exit] = stuck;
  std::optional<std::jthread> library_thread;
  ASSERT_TRUE(stuck.stall());
  std::promise<void> logged;
  auto done = logged.get_future();
  library_thread.emplace([&] {
    kavro::util::name_this_thread("kavro-io");
    for (int i = 0; i < 20; ++i) {
      const Level level = i % 3 == 0 ? Level::Error : i % 3 == 1 ? Level::Warn : Level::Info;
      tree.write(Record{level, "sdk_core::kavro", "lib " + std::to_string(i)});
    }
    logged.set_value();
  });
  ASSERT_EQ(done.wait_for(seconds(5)), std::future_status::ready) << "a library thread waited for the disk";

  out->open();
  tree.flush();
  const auto got = out->got();
  ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(out->messages());
  EXPECT_THAT(out->messages(),
              ::testing::ElementsAre("stuck", "lib 0", "lib 1", "lib 2", "lib 3", dropped_note(16)));
  EXPECT_EQ(got.back().level, Level::Warn);
  EXPECT_EQ(got.back().target, "sdk_core::logging::setup");

  // Caught up: nothing more is reported, and the thread's records go through again.
  library_thread->join();
  library_thread.emplace([&] {
    kavro::util::name_this_thread("kavro-handler");
    tree.write(Record{Level::Warn, "sdk_core::kavro", "after"});
  });
  library_thread->join();
  tree.flush();
  EXPECT_THAT(out->messages(),
              ::testing::ElementsAre("stuck", "lib 0", "lib 1", "lib 2", "lib 3", dropped_note(16), "after"));
}

// A caller's warning waits for its files one second at most; once a wait has run out, the next
// ones do not wait until the writer has written again, and then they wait for their files again.
TEST_F(LogFiles, ACallersWarningWaitsOneSecondAtMostForAStalledDisk) {
  StuckTree stuck;
  auto& [out, tree, open_at_exit] = stuck;
  ASSERT_TRUE(stuck.stall());
  const auto first = time_of([&] { tree.write(Record{Level::Warn, "sdk_core::kavro", "first"}); });
  EXPECT_GE(first, milliseconds(900)) << "a caller's warning waits for its files";
  EXPECT_LT(first, milliseconds(2500));
  const auto second = time_of([&] { tree.write(Record{Level::Error, "sdk_core::kavro", "second"}); });
  EXPECT_LT(second, milliseconds(500)) << "the writer is known to be stalled";

  out->open();
  tree.flush();
  tree.write(Record{Level::Warn, "sdk_core::kavro", "caught up"});
  EXPECT_THAT(out->messages(), ::testing::ElementsAre("stuck", "first", "second", "caught up"))
      << "on disk when its call returns";
}

// A caller's record that meets a full queue waits one second at most for room, then is dropped
// (and so are its next ones, without waiting, until the writer has written again).
TEST_F(LogFiles, ACallerMeetingAFullQueueWaitsOneSecondAtMostThenItsRecordIsDropped) {
  StuckTree stuck(4);
  auto& [out, tree, open_at_exit] = stuck;
  ASSERT_TRUE(stuck.stall());
  const auto fill = time_of([&] {
    for (int i = 0; i < 4; ++i)
      tree.write(Record{Level::Info, "sdk_core::kavro", "queued " + std::to_string(i)});
  });
  EXPECT_LT(fill, milliseconds(500));
  const auto full = time_of([&] { tree.write(Record{Level::Info, "sdk_core::kavro", "no room"}); });
  EXPECT_GE(full, milliseconds(900)) << "a caller waits for room";
  EXPECT_LT(full, milliseconds(2500));
  const auto stalled = time_of([&] { tree.write(Record{Level::Warn, "sdk_core::kavro", "no room either"}); });
  EXPECT_LT(stalled, milliseconds(500));

  out->open();
  tree.flush();
  tree.write(Record{Level::Warn, "sdk_core::kavro", "caught up"});
  EXPECT_THAT(out->messages(), ::testing::ElementsAre("stuck", "queued 0", "queued 1", "queued 2", "queued 3",
                                                      dropped_note(2), "caught up"));
}

// fork() waits for a writer in the middle of a batch one second at most; the child, which lacks
// that thread, drops its records instead of waiting on an output that thread may hold.
TEST_F(LogFiles, AForkWhileTheWriterIsStuckGoesAheadAndTheChildDropsItsRecords) {
  StuckTree stuck;
  auto& [out, tree, open_at_exit] = stuck;
  ASSERT_TRUE(stuck.stall());
  const auto start = steady_clock::now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < 5; ++i)
      tree.write(Record{Level::Warn, "sdk_core::kavro", "child " + std::to_string(i)});
    tree.flush();
    std::_Exit(0);
  }
  EXPECT_LT(steady_clock::now() - start, milliseconds(2500)) << "fork() waited for the stalled disk";
  ASSERT_TRUE(child_exits_cleanly(child, seconds(5), "the child hung on the writer's output"));

  tree.write(Record{Level::Info, "sdk_core::kavro", "parent"});
  out->open();
  tree.flush();
  EXPECT_THAT(out->messages(), ::testing::ElementsAre("stuck", "parent"));
}

// A record for which no memory is found is dropped whole (and reported); the records after it
// keep their own texts.
TEST_F(LogFiles, ARecordThatFindsNoMemoryIsDroppedAndTheRecordsAfterItKeepTheirTexts) {
  const std::string lost(100, 'l');  // longer than a string holds without allocating
  int failures = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    StuckTree open;
    auto& [out, tree, open_at_exit] = open;
    out->open();
    bool failed = false;
    EXPECT_NO_THROW(failed = kavro::testing::fail_allocation_during(nth, [&] {
                      tree.write(Record{Level::Info, "client", lost});
                    }));
    tree.write(Record{Level::Info, "client", "kept 1"});
    tree.write(Record{Level::Info, "client", "kept 2"});
    tree.flush();
    auto messages = out->messages();
    if (!failed) {
      EXPECT_THAT(messages, ::testing::ElementsAre(lost, "kept 1", "kept 2"));
      break;
    }
    ++failures;
    EXPECT_THAT(messages, ::testing::UnorderedElementsAre("kept 1", "kept 2", dropped_note(1)));
    std::erase(messages, dropped_note(1));
    EXPECT_THAT(messages, ::testing::ElementsAre("kept 1", "kept 2"));
  }
  EXPECT_GT(failures, 0) << "queueing a record allocates on the thread that logs";
}

// Between bursts the writer sleeps: after an isolated record, or a burst whose records come early
// in its linger (an order's come within a millisecond or so), it lingers once, writes, and sleeps
// again.
TEST_F(LogFiles, AfterAnIsolatedBurstTheWriterSleepsAgainAfterOneLinger) {
  using Counts = kavro::log::LogTree::WriterCounts;
  StuckTree open;
  auto& [out, tree, open_at_exit] = open;
  out->open();
  // The writer's counts change under the queue's lock as it starts to wait: once it is asleep, the
  // next record wakes it; once the count of lingers has grown, it lingers.
  const auto counted = [&](const std::function<bool(const Counts&)>& done) {
    const auto deadline = steady_clock::now() + seconds(10);
    while (!done(tree.writer_counts())) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(microseconds(100));
    }
    return true;
  };
  const auto asleep = [](const Counts& counts) { return counts.asleep; };
  std::size_t records = 0;
  for (const std::size_t burst : {1, 1, 4, 4}) {
    SCOPED_TRACE(burst);
    // The burst comes early in the linger when this thread has written it within half a linger of
    // its first record, which the linger follows (a lone record is early). A machine that holds this
    // thread back longer makes it a late burst, another case: that one is written, and the burst is
    // sent again.
    const auto give_up = steady_clock::now() + seconds(10);
    for (;;) {
      ASSERT_LT(steady_clock::now(), give_up) << "this thread never wrote a burst within half a linger";
      ASSERT_TRUE(counted(asleep));
      const auto before = tree.writer_counts();
      const auto first_at = steady_clock::now();
      tree.write(Record{Level::Info, "sdk_core::kavro", "first"});
      ASSERT_TRUE(counted([&](const Counts& counts) { return counts.lingers > before.lingers; }));
      for (std::size_t i = 1; i < burst; ++i) tree.write(Record{Level::Info, "sdk_core::kavro", "more"});
      const bool early = burst == 1 || steady_clock::now() - first_at < kavro::log::LogTree::kBatchLinger / 2;
      records += burst;
      ASSERT_TRUE(
          counted([&](const Counts& counts) { return counts.asleep && counts.sleeps > before.sleeps; }));
      if (!early) continue;
      const auto after = tree.writer_counts();
      EXPECT_EQ(after.batches - before.batches, 1u);
      EXPECT_EQ(after.lingers - before.lingers, 1u);
      EXPECT_EQ(after.sleeps - before.sleeps, 1u);
      break;
    }
  }
  EXPECT_EQ(out->messages().size(), records);
}

TEST_F(LogFiles, TreeWithAnInvalidKeyOpensNoFile) {
  auto tree = kavro::log::build_log_tree(2, dir_.string(), "not a key");
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().kind, kavro::log::LogSetupError::Kind::InvalidData);
  EXPECT_THAT(tree.error().text, ::testing::StartsWith("invalid log public key: "));
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
