"""tools/check_fork_rules.py: the repository keeps the fork's rules; breaches added to its own files
are found there; each kind of breach, fed to it in a small source tree, fails it with the file and
line of the breach (and nothing else); a known breach is told without failing until it is mended.

In the sources below, a line that the check must name ends with `// breach: <rule>`; the check
blanks comments before it reads a file, so the marks are invisible to it."""
import importlib.util
import pathlib
import re
import subprocess
import sys
import textwrap
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "tools" / "check_fork_rules.py"
MARK = re.compile(r"//\s*breach:\s*([\w-]+)")
LINE = re.compile(r"^(?P<file>[^:\s]+):(?P<line>\d+): (?P<rule>[\w-]+): ")


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True, timeout=60)


def test_repository_keeps_the_rules():
    start = time.monotonic()
    result = run_check(ROOT)
    elapsed = time.monotonic() - start
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == ""
    # It runs with every test command: a check that takes long is a check that gets skipped.
    assert elapsed < 30, f"the check took {elapsed:.1f} s"


# Code added at the end of the library's own files: the check reads each of them to its end and
# sees what it adds there, in the company of the helpers, homes and fork steps of the real tree.
ADDED = {
    "sdk-core/src/kavro/kavro_sdk/auth/realtime.cpp": """
        namespace kavro {
        bool tls_available() {
          return transport::make_tls_client_context().has_value();  // breach: openssl
        }
        }  // namespace kavro
        """,
    "sdk-core/src/logging/encrypted_writer.cpp": """
        namespace kavro::log {
        bool cipher_available() {
          return EVP_CIPHER_CTX_new() != nullptr;  // breach: openssl
        }
        }  // namespace kavro::log
        """,
    # Where an OpensslUse is in scope, a lambda still runs outside it: on another thread, or later.
    # A use that the exit refused is no section.
    "sdk-core/src/transport/tls.cpp": """
        namespace kavro::transport {
        void free_context_on_a_thread(SSL_CTX* context) {
          const util::OpensslUse use(util::OpensslUser::Upkeep);
          if (!use) return;
          (void)util::spawn_detached_thread([context] {
            SSL_CTX_free(context);  // breach: openssl
          });
        }
        void free_context_on_the_loop(boost::asio::io_context& ioc, SSL_CTX* context) {
          const util::OpensslUse use(util::OpensslUser::Upkeep);
          if (!use) return;
          boost::asio::post(ioc, [context] { SSL_CTX_free(context); });  // breach: openssl
        }
        std::function<void()> context_freer(SSL_CTX* context) {
          const util::OpensslUse use(util::OpensslUser::Upkeep);
          if (!use) return {};
          return [context] { SSL_CTX_free(context); };  // breach: openssl
        }
        void free_context_even_if_refused(SSL_CTX* context) {
          const util::OpensslUse use(util::OpensslUser::Upkeep);
          if (!use) {
          }
          SSL_CTX_free(context);  // breach: openssl
        }
        }  // namespace kavro::transport
        """,
    "sdk-core/src/logging/day_file.cpp": """
        namespace kavro::log {
        int reopen(const char* path) { return ::open(path, O_WRONLY | O_APPEND); }  // breach: descriptor
        }  // namespace kavro::log
        """,
    "sdk-core/src/transport/tcp_connect.cpp": """
        namespace kavro::transport {
        namespace {
        util::CoreMutex g_added_mutex;  // breach: fork-lock
        }  // namespace
        }  // namespace kavro::transport
        """,
    "sdk-core/src/util/dates.cpp": """
        namespace kavro::util {
        std::tm utc_fields(std::time_t seconds) {
          std::tm fields{};
          gmtime_r(&seconds, &fields);  // breach: local-time
          return fields;
        }
        }  // namespace kavro::util
        """,
    "python/src/lib.cpp": """
        namespace kavro::python {
        void warm_up() {
          std::thread([] {}).detach();  // breach: thread
        }
        }  // namespace kavro::python
        """,
}


def test_sees_breaches_added_to_the_repository_sources(tmp_path):
    expected = set()
    for folder in ["sdk-core/src", "p12/src", "python/src"]:
        for path in (ROOT / folder).rglob("*"):
            if path.is_file():
                copy = tmp_path / path.relative_to(ROOT)
                copy.parent.mkdir(parents=True, exist_ok=True)
                copy.write_bytes(path.read_bytes())
    for rel, source in ADDED.items():
        path = tmp_path / rel
        text = path.read_text()
        if not text.endswith("\n"):
            text += "\n"
        first = text.count("\n") + 1
        added = textwrap.dedent(source).lstrip("\n")
        path.write_text(text + added)
        for number, line in enumerate(added.splitlines(), start=first):
            mark = MARK.search(line)
            if mark:
                expected.add((rel, number, mark.group(1)))
    result = run_check(tmp_path)
    found = {(m["file"], int(m["line"]), m["rule"]) for m in map(LINE.match, result.stdout.splitlines()) if m}
    assert found == expected, result.stdout + result.stderr
    assert result.returncode == 1


# (name, {file: source}[, {allow-list: its entries for the case}]). Sources are C++ as the library
# writes it; only the marked lines may be named.
CASES = [
    # ---- openssl ----
    ("an OpenSSL call outside a section", {
        "sdk-core/src/cert/digest.cpp": """
            #include <openssl/evp.h>
            namespace kavro {
            // EVP_Digest here, in a comment, is no call; nor is "EVP_Digest(" in a string.
            int digest_size(const char* name) {
              const char* text = "EVP_MD_fetch(";
              EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);  // breach: openssl
              return text != nullptr && md != nullptr;
            }
            // Taking an error code apart is arithmetic, not a call into OpenSSL's state.
            bool no_memory(unsigned long code) {
              return ERR_GET_REASON(code) == ERR_GET_REASON(ERR_R_MALLOC_FAILURE) && ERR_GET_LIB(code) != 0 &&
                     ERR_get_error() != 0;  // breach: openssl
            }
            }  // namespace kavro
            """}),
    ("a call before the section opens, or after its block", {
        "sdk-core/src/cert/digest.cpp": """
            namespace kavro {
            void late(EVP_MD_CTX* ctx) {
              EVP_MD_CTX_reset(ctx);  // breach: openssl
              const util::OpensslUse use(util::OpensslUser::Call);
              if (!use) return;
              EVP_MD_CTX_free(ctx);
            }
            void early(EVP_MD_CTX* ctx) {
              {
                const util::ForkSection section(util::SectionKind::Work);
                EVP_MD_CTX_reset(ctx);
              }
              struct Release {
                ~Release() { const util::ForkSection section(util::SectionKind::Work); }
              } release;
              EVP_MD_CTX_free(ctx);  // breach: openssl
            }
            void at_once(EVP_MD_CTX* ctx) {
              util::ForkSection(util::SectionKind::Work);  // a temporary: over before the next line
              EVP_MD_CTX_free(ctx);  // breach: openssl
            }
            }  // namespace kavro
            """}),
    ("the guards: OpensslUse, ForkSection, RunningLoop, a use with a cancel function", {
        "sdk-core/src/transport/guarded.cpp": """
            namespace kavro::transport {
            std::string sign(EVP_PKEY* key) {
              const util::OpensslUse use(util::OpensslUser::Call);
              if (!use) return {};
              return EVP_PKEY_get_size(key) > 0 ? "ok" : "";
            }
            void make_context() {
              const util::ForkSection section(util::SectionKind::Work);
              auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
            }
            void run_loop(net::io_context& ioc, SSL* ssl) {
              const util::RunningLoop loop([&ioc](void (*park)()) { net::post(ioc, park); });
              SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
              ioc.run();
            }
            net::awaitable<void> connect(Core& core, SSL* ssl) {
              const util::OpensslUse use(util::OpensslUser::Call, [&core] { core.ioc.stop(); });
              if (!use) co_return;
              SSL_set1_host(ssl, "host");
              co_return;
            }
            }  // namespace kavro::transport
            """}),
    ("a use that the exit may have refused is no section", {
        "sdk-core/src/cert/release.cpp": """
            namespace kavro::cert {
            void never_tested(X509* cert) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              X509_free(cert);  // breach: openssl
            }
            void refused_and_carried_on(X509* cert) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use) {
                util::leave_for_exit(cert);
              }
              X509_free(cert);  // breach: openssl
            }
            void leaves_only_at_times(X509* cert, bool kept) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use) {
                if (kept) return;
              }
              X509_free(cert);  // breach: openssl
            }
            void refused_only_together(X509* cert, bool kept) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use && kept) return;
              X509_free(cert);  // breach: openssl
            }
            void counted_branch_only(X509* cert) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (use && cert != nullptr) {
                X509_up_ref(cert);
              } else {
                util::leave_for_exit(cert);
              }
              X509_free(cert);  // breach: openssl
            }
            void leaves_when_refused(X509* cert, bool kept) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use || kept) {
                util::leave_for_exit(cert);
                return;
              }
              X509_free(cert);
            }
            void refused_or_counted(X509* cert) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use)
                util::leave_for_exit(cert);
              else if (cert != nullptr)
                X509_free(cert);
            }
            net::awaitable<void> held_by_a_pointer(X509* cert) {
              std::shared_ptr<util::OpensslUse> use;
              use = std::make_shared<util::OpensslUse>(util::OpensslUser::Call, [] {});
              if (!*use) co_return;
              X509_free(cert);
            }
            }  // namespace kavro::cert
            """}),
    ("a lambda runs outside the sections around it", {
        "sdk-core/src/transport/later.cpp": """
            namespace kavro::transport {
            namespace {
            const auto g_free = [](SSL_CTX* context) { SSL_CTX_free(context); };  // breach: openssl
            const auto g_free_in_a_section = [](SSL_CTX* context) {
              const util::ForkSection section(util::SectionKind::Work);
              SSL_CTX_free(context);
            };
            // The file's own: its callers' sections do not reach the lambda either.
            void free_on(net::io_context& ioc, SSL_CTX* context) {
              net::post(ioc, [context] { SSL_CTX_free(context); });  // breach: openssl
            }
            }  // namespace
            void release(net::io_context& ioc, SSL_CTX* context) {
              const util::ForkSection section(util::SectionKind::Work);
              free_on(ioc, context);
            }
            void shut_down(net::io_context& ioc, SSL* ssl) {
              const util::OpensslUse use(util::OpensslUser::Upkeep);
              if (!use) return;
              net::co_spawn(ioc, [ssl]() -> net::awaitable<void> {
                SSL_shutdown(ssl);  // breach: openssl
                co_return;
              }, net::detached);
              auto size = []<typename T>(const T* k) mutable noexcept {
                return EVP_PKEY_get_size(k);  // breach: openssl
              };
              // Called where they are written: inside the use.
              const bool held = [ssl] { return SSL_up_ref(ssl) == 1; }();
              static std::once_flag once;
              std::call_once(once, [] { OPENSSL_init_ssl(0, nullptr); });
            }
            void nested(net::io_context& ioc, SSL_CTX* context) {
              (void)util::spawn_detached_thread([&ioc, context] {
                const util::OpensslUse use(util::OpensslUser::Upkeep);
                if (!use) return;
                SSL_CTX_up_ref(context);
                net::post(ioc, [context] { SSL_CTX_free(context); });  // breach: openssl
                (void)util::spawn_detached_thread([context] {
                  const util::OpensslUse use(util::OpensslUser::Upkeep);
                  SSL_CTX_free(context);  // breach: openssl
                });
              });
            }
            void after_the_lambda(net::io_context& ioc, SSL* ssl) {
              auto run = [&ioc] {
                const util::RunningLoop loop([&ioc](void (*park)()) { net::post(ioc, park); });
                ioc.run();
              };
              SSL_free(ssl);  // breach: openssl
            }
            }  // namespace kavro::transport
            """}),
    ("a file-local helper is judged where it is used", {
        "sdk-core/src/cert/serial.cpp": """
            namespace kavro {
            namespace {
            struct X509Free {
              void operator()(X509* c) const { X509_free(c); }
            };
            using X509Ptr = std::unique_ptr<X509, X509Free>;
            X509Ptr decode(const Bytes& der) {
              const unsigned char* p = der.data();
              return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
            }
            static long version_of(const Bytes& der) {
              X509Ptr cert = decode(der);
              return cert ? X509_get_version(cert.get()) : -1;
            }
            }  // namespace

            long checked_version(const Bytes& der) {
              const util::OpensslUse use(util::OpensslUser::Call);
              if (!use) return -1;
              return version_of(der);
            }
            long unchecked_version(const Bytes& der) {
              return version_of(der);  // breach: openssl
            }
            void drop(X509* cert) {
              X509Ptr owned(cert);  // breach: openssl
            }
            }  // namespace kavro
            """}),
    ("a file-local class that holds an OpenSSL object", {
        "sdk-core/src/transport/exchange.cpp": """
            namespace kavro::transport {
            namespace {
            struct Exchange {
              Exchange(net::io_context& ioc, ssl::context& tls) : stream(ioc, tls) {}
              beast::ssl_stream<beast::tcp_stream> stream;
            };
            }  // namespace
            void start(net::io_context& ioc, ssl::context& tls) {
              auto exchange = std::make_unique<Exchange>(ioc, tls);  // breach: openssl
            }
            }  // namespace kavro::transport
            """}),
    ("a listed helper's callers are checked in every file", {
        "sdk-core/src/transport/tls_setup.cpp": """
            namespace kavro::transport {
            std::unique_ptr<ssl::context> make_context() {
              return std::make_unique<ssl::context>(ssl::context::tls_client);
            }
            }  // namespace kavro::transport
            """,
        "sdk-core/src/transport/probe.cpp": """
            namespace kavro::transport {
            bool tls_works() {
              return make_context() != nullptr;  // breach: openssl
            }
            bool tls_works_in_a_section() {
              const util::ForkSection section(util::SectionKind::Work);
              return make_context() != nullptr;
            }
            }  // namespace kavro::transport
            """}, {"OPENSSL_HELPERS": {("sdk-core/src/transport/tls_setup.cpp", "make_context"): "helper"}}),
    ("a listed home calls OpenSSL with no section", {
        "python/src/module.cpp": """
            extern "C" PyObject* PyInit__kavro_oqa() {
              OPENSSL_init_ssl(0, nullptr);
              return make_module();
            }
            void later() {
              OPENSSL_init_ssl(0, nullptr);  // breach: openssl
            }
            """}, {"OPENSSL_HOMES": {("python/src/module.cpp", "PyInit__kavro_oqa"): "import"}}),
    ("Asio's TLS objects made outside a section", {
        "sdk-core/src/transport/context.cpp": """
            namespace kavro::transport {
            void make() {
              ssl::context context(ssl::context::tls_client);  // breach: openssl
            }
            using TlsStream = ssl::stream<beast::tcp_stream>;
            void stream(net::io_context& ioc, ssl::context& tls) {
              auto made = std::make_unique<TlsStream>(ioc, tls);  // breach: openssl
            }
            }  // namespace kavro::transport
            """}),
    ("OpenSSL in an initialiser, run as the library loads", {
        "sdk-core/src/util/init.cpp": """
            namespace kavro::util {
            namespace {
            [[maybe_unused]] const bool g_loaded = (OPENSSL_init_ssl(0, nullptr), true);  // breach: openssl
            }  // namespace
            }  // namespace kavro::util
            """}),
    # ---- descriptor ----
    ("descriptors made without close-on-exec", {
        "sdk-core/src/util/files.cpp": """
            namespace kavro::util {
            void files(const std::string& path, int fd) {
              int a = ::open(path.c_str(), O_RDONLY);  // breach: descriptor
              int b = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
              int c = openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT, 0600);  // breach: descriptor
              FILE* d = std::fopen(path.c_str(), "r");  // breach: descriptor
              FILE* e = std::fopen(path.c_str(), "re");
              int fds[2];
              ::pipe(fds);  // breach: descriptor
              ::pipe2(fds, O_CLOEXEC);
              int f = ::dup(fd);  // breach: descriptor
              int g = ::eventfd(0, EFD_NONBLOCK);  // breach: descriptor
              int h = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
              int i = ::epoll_create1(0);  // breach: descriptor
              int j = ::fcntl(fd, F_DUPFD, 0);  // breach: descriptor
              int k = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
              std::ofstream out(path);  // breach: descriptor
            }
            }  // namespace kavro::util
            """}),
    ("functions named open, and open files' members, are no system call", {
        "sdk-core/src/util/json_like.cpp": """
            namespace kavro::util {
            struct Builder {
              bool open(int kind) { return kind > 0; }
              bool start() { return open(1); }
            };
            bool opened(Builder& b, Session& s) { return b.open(2) && s.opening->open(3); }
            }  // namespace kavro::util
            """}),
    ("a socket outside the child's close list", {
        "sdk-core/src/transport/raw.cpp": """
            namespace kavro::transport {
            int raw_socket() {
              return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // breach: descriptor
            }
            int leaky_socket() {
              return ::socket(AF_INET, SOCK_STREAM, 0);  // breach: descriptor
            }
            int accepted(int listener) {
              return ::accept(listener, nullptr, nullptr);  // breach: descriptor
            }
            net::awaitable<void> connect(beast::tcp_stream& stream, const tcp::endpoint& endpoint) {
              co_await stream.async_connect(endpoint, net::use_awaitable);  // breach: descriptor
            }
            void asio_sockets(net::io_context& ioc, tcp::socket& closed) {
              tcp::socket made(ioc);
              tcp::socket opened(ioc, tcp::v4());  // breach: descriptor
              closed.open(tcp::v4());  // breach: descriptor
              beast::get_lowest_layer(stream).socket().open(tcp::v6());  // breach: descriptor
            }
            }  // namespace kavro::transport
            """}),
    ("the close list's homes make and connect sockets", {
        "sdk-core/src/transport/tcp_connect.cpp": """
            namespace kavro::transport {
            boost::system::error_code ForkClosedSockets::open(tcp::socket& socket, const tcp& protocol) const {
              const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
              return {};
            }
            net::awaitable<boost::system::error_code> connect_to_first(beast::tcp_stream& stream,
                                                                       const ForkClosedSockets& sockets) {
              co_await stream.async_connect(endpoint, net::use_awaitable);
            }
            }  // namespace kavro::transport
            """}),
    ("OpenSSL's own file reading", {
        "sdk-core/src/transport/store.cpp": """
            namespace kavro::transport {
            void trust(SSL_CTX* context) {
              const util::ForkSection section(util::SectionKind::Work);
              SSL_CTX_load_verify_locations(context, "ca.pem", nullptr);  // breach: descriptor
              X509_LOOKUP* dirs = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context),
                                                        X509_LOOKUP_hash_dir());  // breach: descriptor
            }
            }  // namespace kavro::transport
            """}),
    # ---- local-time ----
    ("local time outside the calendar", {
        "sdk-core/src/logging/stamp.cpp": """
            #include <fmt/chrono.h>  // breach: local-time
            namespace kavro::log {
            // localtime_r would take the time zone's lock; "localtime" in a string is no call.
            std::string stamp(std::time_t t) {
              std::tm parts{};
              localtime_r(&t, &parts);  // breach: local-time
              const std::tm utc = util::utc_calendar(t);
              char text[32];
              std::strftime(text, sizeof text, "%F", &parts);  // breach: local-time
              std::ostringstream out;
              out << std::put_time(&utc, "%T");  // breach: local-time
              const auto zone = std::chrono::current_zone();  // breach: local-time
              return std::string(text) + util::format_time(t, "localtime");
            }
            }  // namespace kavro::log
            """}),
    ("the calendar converts local time", {
        "sdk-core/src/util/dates.cpp": """
            namespace kavro::util {
            std::tm local_calendar(std::time_t seconds) {
              std::tm parts{};
              std::lock_guard lock(time_zone().mutex);
              localtime_r(&seconds, &parts);
              return parts;
            }
            std::time_t to_seconds(std::tm fields) {
              return mktime(&fields);  // breach: local-time
            }
            }  // namespace kavro::util
            """}),
    # ---- fork-lock ----
    ("process-wide locks without a fork step", {
        "sdk-core/src/util/registry.cpp": """
            namespace kavro::util {
            namespace {
            std::mutex g_names_mutex;  // breach: fork-lock
            struct Registry {
              CoreMutex mutex;
              std::vector<int> ids;
            };
            struct Holder {
              Registry registry;
            };
            Registry& registry() {
              static auto* const state = new Registry;  // breach: fork-lock
              return *state;
            }
            Holder& holder() {
              static Holder held;  // breach: fork-lock
              return held;
            }
            int next_id() {
              static std::timed_mutex id_mutex;  // breach: fork-lock
              return 0;
            }
            }  // namespace
            class Counter {
              static std::shared_mutex mutex_;  // breach: fork-lock
              std::mutex own_;
              std::unique_lock<std::mutex>* lock_;
            };
            }  // namespace kavro::util
            """}),
    ("locks that a fork step holds", {
        "sdk-core/src/util/registry.cpp": """
            namespace kavro::util {
            namespace {
            struct Registry {
              CoreMutex mutex;
              std::vector<int> ids;
            };
            Registry& registry() {
              static auto* const state = new Registry;
              return *state;
            }
            void forget_in_child() { registry().ids.clear(); }
            [[maybe_unused]] const bool g_registry_fork_step =
                (hold_across_forks(ForkStep::Registry, list_fork_hooks<&registry, &forget_in_child>()), true);

            util::CoreMutex g_names_mutex;
            CoreMutex g_other_mutex;  // breach: fork-lock
            void lock_names() { g_names_mutex.lock(); }
            void unlock_names() { g_names_mutex.unlock(); }
            void before_fork() { lock_names(); }
            [[maybe_unused]] const bool g_names_fork_step =
                (hold_across_forks(ForkStep::Names, {.prepare = &before_fork, .parent = &unlock_names,
                                                     .child = &unlock_names}),
                 true);
            }  // namespace
            }  // namespace kavro::util
            """}),
    # ---- thread ----
    ("threads started outside util::spawn", {
        "sdk-core/src/logging/worker.cpp": """
            namespace kavro::log {
            struct Worker {
              std::jthread thread;
              std::unique_ptr<std::jthread> owned;
              std::thread::id id;
            };
            void start(Worker& w) {
              w.thread = std::jthread([] {});  // breach: thread
              w.owned = std::make_unique<std::jthread>([](std::stop_token) {});  // breach: thread
              std::thread detached(&run);  // breach: thread
              detached.detach();
              auto later = std::async(std::launch::async, &run);  // breach: thread
              pthread_t id;
              ::pthread_create(&id, nullptr, &start_routine, nullptr);  // breach: thread
              std::jthread none;
              auto spawned = util::spawn_thread([] {});
              w.owned = std::make_unique<std::jthread>(std::move(*spawned));  // moved: starts nothing
              std::thread moved(std::move(detached));
            }
            }  // namespace kavro::log
            """}),
    # ---- the lists stay true ----
    ("an allow-list entry that allows nothing", {
        "sdk-core/src/util/dates.cpp": """
            namespace kavro::util {
            std::tm local_calendar(std::time_t seconds) { return utc_calendar(seconds); }
            }  // namespace kavro::util
            """,
        "sdk-core/src/util/spawn.h": """
            namespace kavro::util {
            template <typename F>
            std::expected<std::jthread, std::string> spawn_thread(F&& body) {
              return std::jthread(std::forward<F>(body));
            }
            }  // namespace kavro::util
            """}),
]

# The lists' own breaches: an entry whose file is in the tree and which allows nothing there.
LIST_BREACHES = {
    "an allow-list entry that allows nothing": {("sdk-core/src/util/dates.cpp", 1, "local-time")},
}


def write_tree(root, files):
    expected = set()
    for rel, source in files.items():
        text = textwrap.dedent(source).lstrip("\n")
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        for number, line in enumerate(text.splitlines(), start=1):
            mark = MARK.search(line)
            if mark:
                expected.add((rel, number, mark.group(1)))
    return expected


def load_check():
    spec = importlib.util.spec_from_file_location("check_fork_rules", CHECK)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_names_each_breach_with_its_file_and_line(tmp_path, monkeypatch, capsys, case):
    name, files = case[0], case[1]
    # The repository's lists of homes, with a case's own; none of its known breaches.
    check = load_check()
    monkeypatch.setattr(check, "KNOWN_BREACHES", {})
    for list_name, entries in (case[2] if len(case) > 2 else {}).items():
        monkeypatch.setattr(check, list_name, entries)
    expected = write_tree(tmp_path, files) | LIST_BREACHES.get(name, set())
    status = check.main(["check_fork_rules.py", str(tmp_path)])
    out = capsys.readouterr()
    found = set()
    for line in out.out.splitlines():
        m = LINE.match(line)
        assert m, f"not a `file:line: rule: what` line: {line!r}"
        found.add((m["file"], int(m["line"]), m["rule"]))
    assert found == expected, out.out + out.err
    assert status == (1 if expected else 0), out.out + out.err


def test_a_known_breach_is_told_without_failing_until_it_is_mended(tmp_path, monkeypatch, capsys):
    check = load_check()
    monkeypatch.setattr(check, "KNOWN_BREACHES",
                        {("thread", "sdk-core/src/logging/worker.cpp", "Worker::start"): "being moved to util::spawn"})
    write_tree(tmp_path, {"sdk-core/src/logging/worker.cpp": """
        namespace kavro::log {
        void Worker::start() {
          thread_ = std::make_unique<std::jthread>([this](std::stop_token stop) { run(stop); });
        }
        }  // namespace kavro::log
        """})
    assert check.main(["check_fork_rules.py", str(tmp_path)]) == 0
    out = capsys.readouterr()
    assert out.out == ""
    assert "known breach (being moved to util::spawn): sdk-core/src/logging/worker.cpp:3: thread: " in out.err

    # Mended, the entry is out of date: the check fails until it is dropped.
    write_tree(tmp_path, {"sdk-core/src/logging/worker.cpp": """
        namespace kavro::log {
        void Worker::start() {
          thread_ = util::spawn_thread([this](std::stop_token stop) { run(stop); });
        }
        }  // namespace kavro::log
        """})
    assert check.main(["check_fork_rules.py", str(tmp_path)]) == 1
    assert capsys.readouterr().out.startswith(
        "sdk-core/src/logging/worker.cpp:1: thread: KNOWN_BREACHES lists Worker::start, where the rule now holds")
