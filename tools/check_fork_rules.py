#!/usr/bin/env python3
"""Fails when the library's sources break one of the rules that keep fork() safe
(sdk-core/src/util/process_fork.h), naming the file and line of each breach.

The rules, and how each is read from the sources (sdk-core/src, p12/src, python/src; comments,
string literals and preprocessor lines are blanked first):

  openssl     OpenSSL is called only inside a section (an OpensslUse or a ForkSection) or on a thread
              that runs a parked event loop (a RunningLoop). Read per function: each call of OpenSSL in
              a function's body (a function or macro of its API: SSL_*, EVP_*, X509_*, BIO_*, ...; or
              Asio's ssl::context or ssl::stream) comes after a named OpensslUse, ForkSection or
              RunningLoop made in a block that holds the call. An OpensslUse is a section only
              where it is known to have been counted: in the branch of an `if` that tests it true,
              and after an `if` that leaves the block when it is false (`if (!use) return ...;`); a
              use that the exit refused is none. A lambda's body is its own scope: it runs where it
              is called (on another thread, or after the block has ended), so a call of OpenSSL in
              it needs a section made in it, whatever holds the code it is written in; a lambda
              called where it is written (`[] { ... }()`, std::call_once, std::invoke) is read as
              part of that code. A function or class of the file's own (in an anonymous namespace,
              or static) may leave that to the code that uses it: a use of its name counts as a call
              of OpenSSL there, and so does a use of an alias of it. A function that other files
              call inside their sections is listed in OPENSSL_HELPERS: a call of it, in any file,
              counts as a call of OpenSSL. A function that may call it with no section is listed in
              OPENSSL_HOMES.
  descriptor  Every descriptor is close-on-exec from the moment it is made: socket(), accept4(),
              open(), openat(), pipe2(), eventfd(), epoll_create1(), dup3(), memfd_create() ... name
              their CLOEXEC flag and fopen() has "e" in its mode; accept(), pipe(), dup(), dup2(),
              epoll_create(), mkstemp(), tmpfile(), fcntl(F_DUPFD) and the std::fstream family have
              no such flag. OpenSSL's own file reading (BIO_new_file, its file, directory and store
              lookups, load_verify_locations, ...) opens without it. A socket enters the child's close
              list in the step that makes it (transport::ForkClosedSockets): a socket made, or an Asio
              socket opened, connected or accepted, outside SOCKET_HOMES is a breach.
  local-time  Local time is converted only through util::local_calendar (util/dates.h): localtime,
              gmtime, mktime, timegm, ctime, asctime, strftime, tzset, std::put_time,
              std::chrono::current_zone, zoned_time, fmt::localtime, fmt/chrono.h ... outside
              LOCAL_TIME_HOMES.
  fork-lock   A process-wide mutex is held across forks by a fork step. Process-wide: a
              namespace-scope or static std::mutex, std::timed_mutex, std::shared_mutex,
              std::recursive_mutex, util::CoreMutex, ..., or a namespace-scope or static object (or
              one made with `new` for a static pointer) of a class that holds one. Held: its file,
              or the header or source beside it, calls hold_across_forks, and that call's arguments,
              or the functions of the file they name (and those they name in turn), name the lock's
              variable or, for a static inside a function, that function (`list()` of a
              `static List& list()`). Otherwise it is listed in LOCK_HOMES.
  thread      A thread is started only through util::spawn (util/spawn.h): a std::thread or
              std::jthread made with a function, pthread_create, std::async or a thread pool outside
              THREAD_HOMES is a breach.

Each allow-list entry says in a word why the place is allowed:
  helper  calls OpenSSL for callers that hold a section or run a loop (its callers are checked)
  home    the one place where the rule's own mechanism lives
  import  runs at the Python module's import, before any thread of the library exists
KNOWN_BREACHES lists breaches that are being mended: each run tells them without failing. An entry
of any list whose file is in the tree and which matches nothing there fails the check: drop it.

Usage: check_fork_rules.py [ROOT]   (ROOT: the repository, default the one this script is in)
Prints `file:line: rule: what` for each breach and exits 1 when there is one.
"""
import bisect
import pathlib
import re
import sys
from dataclasses import dataclass, field

SOURCE_DIRS = ["sdk-core/src", "p12/src", "python/src"]
SUFFIXES = {".h", ".cpp", ".inc"}

# ---- allow-lists ------------------------------------------------------------------------------
# Functions are named as the breach lines name them: Class::function, or function.

OPENSSL_HELPERS = {
    # The TLS set-up, called while a connect or the token request makes its context (in a section)
    # and from their coroutines (in the loop).
    ("sdk-core/src/transport/tls.cpp", "make_tls_client_context"): "helper",
    ("sdk-core/src/transport/tls.cpp", "set_tls_peer_host"): "helper",
    ("sdk-core/src/transport/tls.cpp", "tls_handshake_error_text"): "helper",
    ("sdk-core/src/transport/tls.cpp", "tls_step_memory_failure"): "helper",
    ("sdk-core/src/transport/tls.cpp", "check_tls_stream"): "helper",
    # The certificate's parts, read inside load_certificate's and create's sections.
    ("sdk-core/src/cert/cert.cpp", "rfc4514_name"): "helper",
    ("sdk-core/src/cert/cert.cpp", "LoadedCertificate::assemble"): "helper",
    # Sealing, inside the log writer's uses.
    ("sdk-core/src/logging/encrypted_writer.cpp", "public_key_fingerprint"): "helper",
    ("sdk-core/src/logging/encrypted_writer.cpp", "encrypt_record"): "helper",
    # The PKCS#12 reader, which runs inside load_certificate's section.
    ("p12/src/pkcs12.cpp", "bags"): "helper",
    ("p12/src/pkcs12.cpp", "key_bags"): "helper",
    ("p12/src/pkcs12.cpp", "cert_x509_bags"): "helper",
    ("p12/src/pkcs12.cpp", "pkcs12_kdf"): "helper",
    ("p12/src/pkcs12.cpp", "decrypt_pbe"): "helper",
}

# Functions that may call OpenSSL outside any section, for a reason of their own (`import`: the
# Python module's import, which runs before any thread of the library exists).
OPENSSL_HOMES = {
    # OpenSSL's first initialisation: the Python module makes it as it is imported, under the
    # interpreter lock that os.fork() needs; a later call finds it made and does nothing.
    ("sdk-core/src/util/process_exit.cpp", "register_exit_handler"): "import",
}

SOCKET_HOMES = {
    # Makes each socket close-on-exec and enters it in the close list under the list's mutex.
    ("sdk-core/src/transport/tcp_connect.cpp", "ForkClosedSockets::open"): "home",
    # Connects only sockets that ForkClosedSockets::open made.
    ("sdk-core/src/transport/tcp_connect.cpp", "connect_to_first"): "home",
}

LOCAL_TIME_HOMES = {
    ("sdk-core/src/util/dates.cpp", "local_calendar"): "home",
}

# Process-wide locks that no fork step holds, for a reason of their own (e.g. one that only the host's
# main thread takes), keyed (file, the lock as its breach line names it: `variable`, or
# `variable (in function)` for a static inside a function).
LOCK_HOMES = {}

THREAD_HOMES = {
    ("sdk-core/src/util/spawn.h", "spawn_thread"): "home",
    ("sdk-core/src/util/spawn.cpp", "detail::start_detached"): "home",
}

# (rule, file, function): what is being done about it. Printed on every run; not a failure.
KNOWN_BREACHES: dict = {}

# ---- reading the sources ----------------------------------------------------------------------


LITERALS = re.compile(
    r"(?P<pp>^[ \t]*#(?:[^\n]*\\\n)*[^\n]*)"                    # a preprocessor directive
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?(?:\*/|\Z))"
    r"|(?P<number>\b\d[\w.]*'[\w.']*)"                           # 1'000'000: no character literal
    r"|(?:\b(?:u8|u|U|L))?R\"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)\""
    r"|\"(?P<string>(?:\\.|[^\"\\\n])*)\"?"
    r"|'(?P<char>(?:\\.|[^'\\\n])*)'?",
    re.M | re.S)


NOT_NEWLINE = re.compile(r"[^\n]")


def strip_source(text):
    """The text with comments, the insides of string and character literals and preprocessor lines
    blanked (spaces, newlines kept): every offset and line stays where it was."""
    def spaces(text):
        return NOT_NEWLINE.sub(" ", text) if "\n" in text else " " * len(text)

    def blanked(m):
        kind = m.lastgroup
        whole = m.group(0)
        if kind == "number":
            return whole
        if kind in ("pp", "line", "block"):
            return spaces(whole)
        if kind == "delim":
            kind = "raw"
        a, b = m.start(kind) - m.start(), m.end(kind) - m.start()
        return whole[:a] + spaces(whole[a:b]) + whole[b:]
    return LITERALS.sub(blanked, text)


@dataclass
class Function:
    name: str        # as the breach lines name it: Class::function
    bare: str        # the last part: function, ~Class, operator()
    owner: str       # the class it belongs to ('' for a free function)
    local: bool      # the file's own: in an anonymous namespace, static, or of such a class
    start: int       # where its head begins
    body: int        # its opening brace
    end: int         # its closing brace

    def handles(self):
        """The names by which code of the file uses it: a member that runs when its object is made,
        destroyed or called is used through the class's name."""
        if self.bare.startswith("~") or self.bare.startswith("operator") or self.bare == self.owner:
            return {self.owner} if self.owner else set()
        return {self.bare}

    def method(self):
        """Whether it is called as an object's member (obj.name(), ptr->name())."""
        return bool(self.owner) and self.handles() == {self.bare}


@dataclass
class Statement:
    offset: int
    text: str
    scope: str       # "namespace" or "class"
    owner: str       # the class, in a class
    local: bool


@dataclass
class ClassDef:
    name: str
    local: bool
    members: list = field(default_factory=list)  # its statements


KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "noexcept",
            "requires", "static_assert", "__attribute__", "catch", "new", "delete", "throw", "co_await",
            "co_return", "co_yield", "typeid", "static_cast", "const_cast", "reinterpret_cast",
            "dynamic_cast"}


def matching(code, opener, closer):
    """The index of the matching closer for each opener."""
    out = {}
    stack = []
    for m in re.finditer("[" + re.escape(opener + closer) + "]", code):
        if m.group(0) == opener:
            stack.append(m.start())
        elif stack:
            out[stack.pop()] = m.start()
    return out


INNERMOST_BRACES = re.compile(r"\{[^{}]*\}")


def flatten(text):
    """`text` with each brace group, nested ones included, shown as {}."""
    if "{" not in text:
        return text
    while True:
        flat = INNERMOST_BRACES.sub("\x00", text)
        if flat == text:
            return flat.replace("\x00", "{}")
        text = flat


def skip_template_heads(head):
    """`head` without its leading attributes and template<...> parameter lists."""
    h = head.strip()
    while True:
        m = re.match(r"(?:\[\[.*?\]\]\s*|export\s+)", h)
        if m:
            h = h[m.end():].lstrip()
            continue
        m = re.match(r"template\s*<", h)
        if not m:
            return h
        depth, i = 1, m.end()
        while i < len(h) and depth:
            if h[i] == "<":
                depth += 1
            elif h[i] == ">" and h[i - 1] != "-":
                depth -= 1
            i += 1
        h = h[i:].lstrip()
        m = re.match(r"requires\b[^;]*?(?=\b(?:class|struct|union|auto|void|inline|static|constexpr)\b)", h)
        if m:
            h = h[m.end():]


def top_level_assignment(text):
    """The index of the first `=` outside parentheses and angle brackets that is an assignment or
    initialiser (not ==, !=, <=, >=, operator=), or -1."""
    if "=" not in text:
        return -1
    depth = 0
    angle = 0
    for i, c in enumerate(text):
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "<" and i > 0 and (text[i - 1].isalnum() or text[i - 1] in "_ ") and depth == 0:
            before = text[:i].rstrip()
            if re.search(r"\w$", before) and not re.search(r"\boperator\s*$", before):
                angle += 1
        elif c == ">" and angle and text[i - 1] != "-":
            angle -= 1
        elif c == "=" and depth == 0 and angle == 0:
            prev = text[i - 1] if i else ""
            nxt = text[i + 1] if i + 1 < len(text) else ""
            if prev in "=!<>+-*/%&|^" or nxt == "=":
                continue
            if re.search(r"\boperator\s*$", text[:i]):
                continue
            return i
    return -1


FUNCTION_TAIL = re.compile(
    r"\)\s*(?:(?:const|volatile|override|final|mutable|try)\b\s*|noexcept\s*\((?:[^()]|\([^()]*\))*\)\s*"
    r"|noexcept\b\s*|&&?\s*|->\s*[^;=]*?|requires\b[^;]*?)*$")
CONSTRUCTOR_INITS = re.compile(r"\)\s*(?:noexcept\s*)?(?<!:):(?!:)")
CLASS_HEAD = re.compile(
    r"\b(?:class|struct|union)\s+(?:\[\[.*?\]\]\s*)?(?:alignas\s*\([^)]*\)\s*)?"
    r"((?:\w+\s*(?:<[^;{}]*?>)?\s*::\s*)*\w+)?\s*(?:<[^;{}]*>)?\s*(?:final\s*)?(?:(?<!:):(?!:)[^;{}]*)?$")
NAME_BEFORE_PARAMS = re.compile(
    r"((?:\w+\s*(?:<[^()]*?>)?\s*::\s*)*)(~\s*\w+|operator\s*(?:\(\s*\)|\[\s*\]|\w+|[^\w\s(]+)|\w+)\s*\(")


def strip_templates(name):
    out = []
    depth = 0
    for c in name:
        if c == "<":
            depth += 1
        elif c == ">":
            depth = max(depth - 1, 0)
        elif depth == 0 and not c.isspace():
            out.append(c)
    return "".join(out)


def function_name(head):
    """(qualifier, bare name) of a function head, or None."""
    h = skip_template_heads(head)
    angle = 0
    i = 0
    for m in NAME_BEFORE_PARAMS.finditer(h):
        while i < m.start():
            if h[i] == "<" and i > 0 and re.search(r"\w\s*$", h[:i]):
                angle += 1
            elif h[i] == ">" and angle and h[i - 1] != "-":
                angle -= 1
            i += 1
        if angle:
            continue
        bare = re.sub(r"\s+", "", m.group(2))
        if bare in KEYWORDS:
            continue
        return strip_templates(m.group(1)).rstrip(":"), bare
    return None


STRUCTURE = re.compile(r"[;{(]")
NAMESPACE_HEAD = re.compile(r"\bnamespace\s*((?:\w+\s*::\s*)*\w+)?\s*$")
EXTERN_HEAD = re.compile(r'\bextern\s*"[^"]*"\s*$')
ENUM_HEAD = re.compile(r"\benum\b")


class Source:
    def __init__(self, rel, text):
        self.rel = rel
        self.text = text
        self.code = strip_source(text)
        self.lines = [0] + [m.end() for m in re.finditer("\n", self.code)]
        self.braces = matching(self.code, "{", "}")
        self.parens = matching(self.code, "(", ")")
        self.opens = sorted(self.braces)
        self.functions = []
        self.statements = []
        self.classes = []
        self.parse(0, len(self.code), [])
        self.functions.sort(key=lambda f: f.start)
        self.starts = [f.start for f in self.functions]
        self._later = None

    def line(self, offset):
        return bisect.bisect_right(self.lines, offset)

    def block_end(self, offset):
        """Where the innermost brace block around `offset` ends."""
        k = bisect.bisect_left(self.opens, offset) - 1
        while k >= 0:
            close = self.braces[self.opens[k]]
            if close > offset:
                return close
            k -= 1
        return len(self.code)

    def function_at(self, offset):
        k = bisect.bisect_right(self.starts, offset) - 1
        if k >= 0 and self.functions[k].start <= offset <= self.functions[k].end:
            return self.functions[k]
        return None

    def statement_end(self, pos):
        """Where the statement that begins at `pos` ends (just after its `;` or `}`)."""
        code = self.code
        pos = len(code) - len(code[pos:].lstrip())
        if code.startswith("{", pos):
            return self.braces.get(pos, len(code) - 1) + 1
        m = CONTROL_HEAD.match(code, pos)
        if m:
            end = self.statement_end(self.parens.get(m.end() - 1, len(code) - 1) + 1)
            if m.group(1) == "if":
                e = ELSE.match(code, end)
                if e:
                    end = self.statement_end(e.end())
            return end
        depth = 0
        for i in range(pos, len(code)):
            c = code[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
                if depth < 0:
                    return i
            elif c == ";" and depth == 0:
                return i + 1
        return len(code)

    def later_scope(self, offset):
        """The body (open, close) of the innermost lambda around `offset` that runs later, or None.
        A lambda's body is its own scope: it runs where it is called (on another thread, or after
        the block around it has ended), unless it is called where it is written (`[] { ... }()`, or
        handed to std::call_once or std::invoke)."""
        if self._later is None:
            self._later = sorted(lambda_bodies(self))
            self._later_opens = [a for a, _ in self._later]
        k = bisect.bisect_left(self._later_opens, offset) - 1
        while k >= 0:
            if self._later[k][1] > offset:
                return self._later[k]
            k -= 1
        return None

    def parse(self, pos, end, scopes):
        """Splits code[pos:end] (a namespace's or a class's inside) into statements, classes and
        functions. `scopes`: (kind, name, local) from the outside in."""
        local = any(s[2] for s in scopes)
        in_class = bool(scopes) and scopes[-1][0] == "class"
        owner = "::".join(s[1] for s in scopes if s[0] == "class")
        code = self.code
        head_start = pos
        i = pos
        while True:
            m = STRUCTURE.search(code, i, end)
            if not m:
                break
            i = m.start()
            c = code[i]
            if c == ";":
                scope = "class" if in_class else "namespace"
                self.statements.append(Statement(head_start, code[head_start:i], scope, owner, local))
                head_start = i + 1
            elif c == "(":
                # A parenthesised group holds no statement of this scope (a lambda in an argument is
                # part of the statement around it).
                i = self.parens.get(i, end) + 1
                continue
            else:
                close = self.braces.get(i)
                if close is None or close > end:
                    raise SyntaxError(f"{self.rel}:{self.line(i)}: unbalanced braces")
                head = code[head_start:i]
                flat = flatten(head)
                h = skip_template_heads(flat)
                kind = None
                m = NAMESPACE_HEAD.search(h)
                if m:
                    self.parse(i + 1, close, scopes + [("namespace", m.group(1) or "", m.group(1) is None)])
                    kind = "done"
                elif EXTERN_HEAD.search(h):
                    self.parse(i + 1, close, scopes + [("namespace", "extern", False)])
                    kind = "done"
                elif "enum" in h and ENUM_HEAD.search(h) and "(" not in h:
                    kind = "skip"
                elif top_level_assignment(h) >= 0:
                    kind = "skip"
                else:
                    m = CLASS_HEAD.search(h)
                    if m and not h.rstrip().endswith(")"):
                        name = strip_templates(m.group(1) or "").split("::")[-1]
                        cls = ClassDef(name, local)
                        self.classes.append(cls)
                        before = len(self.statements)
                        self.parse(i + 1, close, scopes + [("class", name, local)])
                        cls.members = [s for s in self.statements[before:] if s.owner.split("::")[-1] == name]
                        kind = "done"
                    elif FUNCTION_TAIL.search(h) or (CONSTRUCTOR_INITS.search(h) and h.rstrip().endswith("}")):
                        named = function_name(h)
                        if named is not None:
                            qualifier, bare = named
                            parts = [p for p in [owner, qualifier] if p]
                            cls = (qualifier or owner).split("::")[-1]
                            is_static = re.search(r"\bstatic\b", h[: h.find(bare)] if bare in h else h)
                            self.functions.append(Function(
                                name="::".join(parts + [bare]), bare=bare, owner=cls,
                                local=local or bool(is_static and not in_class),
                                start=head_start, body=i, end=close))
                            kind = "done"
                if kind == "done":
                    head_start = close + 1
                i = close + 1
                continue
            i += 1


CONTROL_HEAD = re.compile(r"\b(if|for|while|switch)\b\s*(?:constexpr\s*)?\(")
ELSE = re.compile(r"\s*else\b")
# What may stand between a lambda's introducer and its body: template parameters, parameters,
# specifiers, a trailing return type, a requires clause, attributes.
LAMBDA_PARAMS = re.compile(r"\s*(?:<[^;{}]*?>\s*)?(?=\()")
LAMBDA_SPECIFIERS = re.compile(
    r"(?:\s+|\b(?:mutable|constexpr|consteval|static)\b|\bnoexcept\b(?:\s*\((?:[^()]|\([^()]*\))*\))?"
    r"|->[^;{}]*|\brequires\b[^;{}]*|\[\[.*?\]\])*\{")
# A `[` after these words begins a lambda (after any other word, or `)` or `]`, it is a subscript,
# an array's size, a structured binding or delete[]).
BEFORE_LAMBDA = {"return", "co_return", "co_yield", "co_await", "throw"}
# Calls that run a lambda handed to them at once, on the calling thread.
RUN_AT_ONCE = re.compile(r"(?:\bstd\s*::\s*)?\b(?:call_once|invoke)\s*$")


def lambda_bodies(source):
    """(open, close) of the body of each lambda in the file that runs later: one not called where
    it is written."""
    code = source.code
    brackets = matching(code, "[", "]")
    paren_opens = sorted(source.parens)
    out = []
    for i, close in brackets.items():
        if code.startswith("[", i + 1) or code.startswith("[", i - 1):
            continue  # an attribute's [[ ]]
        before = code[:i].rstrip()
        if before and (before[-1] in ")]" or before[-1].isalnum() or before[-1] == "_"):
            word = re.search(r"\w+$", before)
            if not word or word.group(0) not in BEFORE_LAMBDA:
                continue
        k = close + 1
        m = LAMBDA_PARAMS.match(code, k)
        if m:
            k = source.parens.get(m.end(), len(code)) + 1
        m = LAMBDA_SPECIFIERS.match(code, k)
        if not m:
            continue
        body = m.end() - 1
        end = source.braces.get(body)
        if end is None:
            continue
        if code[end + 1:].lstrip().startswith("("):
            continue  # called where it is written
        # The innermost call whose arguments hold it.
        p = bisect.bisect_left(paren_opens, i) - 1
        while p >= 0 and source.parens[paren_opens[p]] < i:
            p -= 1
        if p >= 0 and RUN_AT_ONCE.search(code[max(0, paren_opens[p] - 40):paren_opens[p]]):
            continue
        out.append((body, end))
    return out


def read_tree(root):
    sources = []
    for d in SOURCE_DIRS:
        base = root / d
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            sources.append(Source(rel, path.read_text(encoding="utf-8", errors="replace")))
    return sources


# ---- findings ---------------------------------------------------------------------------------

@dataclass
class Finding:
    rel: str
    line: int
    rule: str
    what: str
    function: str  # the function it is in ('' outside any)

    def text(self):
        return f"{self.rel}:{self.line}: {self.rule}: {self.what}"


class Report:
    def __init__(self):
        self.findings = []

    def add(self, source, offset, rule, what):
        f = source.function_at(offset)
        self.findings.append(Finding(source.rel, source.line(offset), rule, what, f.name if f else ""))


_MENTION = {}


def mentioned(code, name, start, end, as_member=False):
    """Offsets of identifier `name` in code[start:end]; after . or -> (another object's member of
    that name) only when `as_member`."""
    pattern = _MENTION.get((name, as_member))
    if pattern is None:
        before = r"(?<!\w)" if as_member else r"(?<![\w.])(?<!->)"
        pattern = _MENTION[(name, as_member)] = re.compile(before + re.escape(name) + r"\b")
    return [m.start() for m in pattern.finditer(code, start, end)]


def identifier_set(text):
    return set(re.findall(r"[A-Za-z_]\w*", text))


# ---- rule: openssl ----------------------------------------------------------------------------

OPENSSL_PREFIXES = [
    "SSL_", "SSL_CTX_", "TLS_", "DTLS_", "TLSv1", "EVP_", "X509_", "X509V3_", "PKCS5_", "PKCS7_", "PKCS8_",
    "PKCS12_", "RAND_", "BIO_", "ERR_", "OSSL_", "OPENSSL_", "CRYPTO_", "PEM_", "d2i_", "i2d_", "BN_", "RSA_",
    "DSA_", "DH_", "EC_", "ECDSA_", "ECDH_", "HMAC_", "CMAC_", "ASN1_", "OBJ_", "sk_", "lh_", "ENGINE_", "CONF_",
    "NCONF_", "UI_", "OCSP_", "CMS_", "CT_", "SCT_", "ossl_",
]
# OpenSSL's macros that only take apart or put together an error code: no lock, no state.
OPENSSL_ARITHMETIC = ["ERR_GET_LIB", "ERR_GET_REASON", "ERR_SYSTEM_ERROR", "ERR_PACK"]
OPENSSL_CALL = re.compile(
    r"\b(?<!\.)(?<!->)(?!(?:" + "|".join(OPENSSL_ARITHMETIC) + r")\b)"
    r"(?:(?:" + "|".join(OPENSSL_PREFIXES) + r")\w*|HMAC|SHA1|SHA224|SHA256|SHA384|SHA512|MD5)"
    r"\s*\(")
OPENSSL_TYPE = re.compile(r"\bssl::(?:context|stream)\b|\bssl_stream\b")
# A guard is a named object (or one made for a smart pointer); a temporary ends at once.
GUARD = re.compile(r"\b(?:OpensslUse|ForkSection|RunningLoop)\b(?!\s*::)(?=\s*(?:[A-Za-z_]|>))")
ALIAS = re.compile(r"^\s*(?:template\s*<[^;]*>\s*)?using\s+(\w+)\s*=(.*)$", re.S)


@dataclass
class Unguarded:
    offset: int
    what: str
    scope: tuple     # the body of the lambda that runs later that holds it, or None
    refusable: bool  # only an OpensslUse that may have been refused is made before it in its block


IF_HEAD = re.compile(r"\bif\s*(?:constexpr\s*)?\(")
LEAVE = re.compile(r"\b(?:return|co_return|throw|break|continue|goto)\b")


def split_top(text, op):
    """`text` split at each `op` outside brackets."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and text.startswith(op, i):
            parts.append(text[start:i])
            i += len(op)
            start = i
            continue
        i += 1
    parts.append(text[start:])
    return parts


def leaves(source, start, end):
    """Whether the statement code[start:end] always leaves the block it is in: it is, or its block
    holds at its own level, a return, co_return, throw, break, continue or goto."""
    code = source.code
    pos = len(code) - len(code[start:].lstrip())
    if not code.startswith("{", pos):
        return bool(LEAVE.match(code, pos))
    close = source.braces.get(pos, end)
    for m in LEAVE.finditer(code, pos + 1, close):
        if source.block_end(m.start()) == close and code[:m.start()].rstrip()[-1:] in ("{", ";", "}"):
            return True
    return False


def counted_regions(source, guard, end):
    """The stretches of code[guard.end():end] where the OpensslUse made at `guard` is known to have
    been counted: the branch of an `if` that tests it true, and what follows an `if` that leaves the
    block when it is false. Elsewhere the use may have been refused (the exit has closed OpenSSL),
    and a refused use is no section."""
    code = source.code
    after = code[guard.end():guard.end() + 200]
    held = re.match(r"\s+(\w+)", after)
    if held:
        tested = {held.group(1)}
    else:
        # Held by a pointer or an optional: shared_ptr<OpensslUse> name, name = make_shared<...>(..).
        held = re.match(r"\s*>\s*(?:const\s+)?(\w+)", after)
        if not held and re.match(r"\s*>\s*[({]", after):
            held = re.search(r"(\w+)\s*=\s*(?:std\s*::\s*)?make_\w+\s*<[\w\s:]*$",
                             code[max(0, guard.start() - 200):guard.start()])
        if not held:
            return []
        tested = {"*" + held.group(1)}
    tested |= {f"({t})" for t in tested}
    scope = source.later_scope(guard.start())
    regions = []
    for m in IF_HEAD.finditer(code, guard.end(), end):
        if source.later_scope(m.start()) != scope:
            continue
        close = source.parens.get(m.end() - 1)
        if close is None:
            continue
        condition = re.sub(r"\s+", "", code[m.end():close])
        either = split_top(condition, "||")
        refused = any(part[:1] == "!" and part[1:] in tested for part in either)
        counted = len(either) == 1 and any(part in tested for part in split_top(condition, "&&"))
        if not (refused or counted):
            continue
        then_end = source.statement_end(close + 1)
        otherwise = ELSE.match(code, then_end)
        else_start = otherwise.end() if otherwise else then_end
        if_end = source.statement_end(else_start) if otherwise else then_end
        rest = (if_end, source.block_end(m.start()))
        if counted:
            regions.append((close + 1, then_end))
            if otherwise and leaves(source, else_start, if_end):
                regions.append(rest)
        else:
            if otherwise:
                regions.append((else_start, if_end))
            if leaves(source, close + 1, then_end):
                regions.append(rest)
    return regions


def sections(source, start, end):
    """(where it is made, where its block ends, the later-running lambda it is in, where it is a
    section) of each guard made in code[start:end]: a ForkSection or RunningLoop is one to the end
    of its block (None), an OpensslUse only where it is known to have been counted."""
    out = []
    for m in GUARD.finditer(source.code, start, end):
        block = source.block_end(m.start())
        regions = counted_regions(source, m, block) if m.group(0) == "OpensslUse" else None
        out.append((m.start(), block, source.later_scope(m.start()), regions))
    return out


def check_openssl(sources, report):
    helpers = set(OPENSSL_HELPERS)
    homes = set(OPENSSL_HOMES)
    helper_names = {name.split("::")[-1] for _, name in helpers}
    shared = set(helper_names)        # names whose use is a use of OpenSSL in every file
    own = {s.rel: set() for s in sources}  # names whose use is one in their own file
    methods = {name.split("::")[-1] for _, name in helpers if "::" in name}  # used as obj.name() too

    def names_in(source):
        return shared | own[source.rel]

    def uses(source, start, end, names):
        """(offset, what) of each use of OpenSSL in code[start:end], in their order."""
        code = source.code
        found = [(m.start(), m.group(0).rstrip("( \n")) for m in OPENSSL_CALL.finditer(code, start, end)]
        found += [(m.start(), m.group(0)) for m in OPENSSL_TYPE.finditer(code, start, end)]
        for name in names & identifier_set(code[start:end]):
            found += [(offset, name) for offset in mentioned(code, name, start, end, name in methods)]
        return sorted(found)

    def unguarded(source, start, end, names):
        """The uses of OpenSSL in code[start:end] that no section covers, in their order."""
        found = uses(source, start, end, names)
        if not found:
            return []
        guards = sections(source, start, end)
        out = []
        for offset, what in found:
            scope = source.later_scope(offset)
            around = [regions for g, g_end, g_scope, regions in guards
                      if g_scope == scope and g < offset < g_end]
            if any(regions is None or any(a <= offset < b for a, b in regions) for regions in around):
                continue
            out.append(Unguarded(offset, what, scope, bool(around)))
        return out

    def first_unguarded(source, f, names):
        """The first use of OpenSSL in f's own scope (not in a lambda that runs later) that no
        section covers."""
        return next((u for u in unguarded(source, f.body, f.end, names - f.handles()) if u.scope is None), None)

    # The names by which OpenSSL is used grow until nothing changes: file-local functions and types
    # that use it without a section, and aliases of what uses it.
    changed = True
    while changed:
        changed = False
        for source in sources:
            names = names_in(source)
            for st in source.statements:
                m = ALIAS.match(st.text)
                if not m or m.group(1) in names:
                    continue
                rhs = m.group(2)
                if OPENSSL_TYPE.search(rhs) or identifier_set(rhs) & names:
                    (shared if source.rel.endswith(".h") else own[source.rel]).add(m.group(1))
                    changed = True
            # A class of the file's own that holds an object of OpenSSL's: making or destroying one
            # calls OpenSSL.
            for cls in source.classes:
                if not cls.local or not cls.name or cls.name in names:
                    continue
                for st in cls.members:
                    parts = None if re.search(r"\bstatic\b", st.text) else declaration_parts(st.text)
                    if parts and (OPENSSL_TYPE.search(parts[0]) or identifier_set(parts[0]) & names):
                        own[source.rel].add(cls.name)
                        names = names_in(source)
                        changed = True
                        break
            for f in source.functions:
                if not f.local or (source.rel, f.name) in helpers | homes:
                    continue
                if f.handles() <= names:
                    continue
                if first_unguarded(source, f, names) is None:
                    continue
                own[source.rel] |= f.handles()
                if f.method():
                    methods.add(f.bare)
                names = names_in(source)
                changed = True

    def report_lambdas(source, found, where):
        # Each lambda that runs later opens its own section, whoever calls the code it is written in.
        seen = set()
        for use in found:
            if use.scope is None or use.scope in seen:
                continue
            seen.add(use.scope)
            if use.refusable:
                what = "after an OpensslUse that may have been refused (a refused use is no section)"
            else:
                what = ("outside any OpensslUse, ForkSection or RunningLoop made in it: a lambda runs where it "
                        "is called (on another thread, or later), outside the sections around it: open one in "
                        "its body")
            report.add(source, use.offset, "openssl", f"`{use.what}` in a lambda in {where} {what}")

    matched = set()
    for source in sources:
        names = names_in(source)
        for f in source.functions:
            key = (source.rel, f.name)
            found = unguarded(source, f.body, f.end, names - f.handles())
            report_lambdas(source, found, f.name)
            use = next((u for u in found if u.scope is None), None)
            if use is None:
                continue
            if key in helpers or key in homes:
                matched.add(key)
                continue
            if f.local and f.handles() <= own[source.rel]:
                continue
            if use.refusable:
                report.add(source, use.offset, "openssl",
                           f"`{use.what}` in {f.name} after an OpensslUse that may have been refused: a refused "
                           "use is no section; leave the block when it is false (`if (!use) return ...;`), or "
                           "call OpenSSL only where it is true")
                continue
            report.add(source, use.offset, "openssl",
                       f"`{use.what}` in {f.name} outside any OpensslUse, ForkSection or RunningLoop: open one "
                       "around it, or make the function the file's own (its uses are then checked), or list it "
                       "in OPENSSL_HELPERS if its callers hold one")
        # Outside any function: an initialiser runs as the library is loaded, in no section.
        for st in source.statements:
            if ALIAS.match(st.text):
                continue
            eq = top_level_assignment(st.text)
            if eq < 0:
                continue
            found = unguarded(source, st.offset + eq, st.offset + len(st.text), names)
            report_lambdas(source, found, "an initialiser")
            use = next((u for u in found if u.scope is None), None)
            if use is not None:
                report.add(source, use.offset, "openssl",
                           f"`{use.what}` in an initialiser, which runs in no section")
    return matched


# ---- rule: descriptor -------------------------------------------------------------------------

# name: (the flag that makes it close-on-exec, or None when it has none; what hints that a bare call
# is the system's; whether it makes a socket)
DESCRIPTOR_CALLS = {
    "socket": ("SOCK_CLOEXEC", r"\b(?:AF|PF|SOCK)_|family\s*\(", True),
    "socketpair": ("SOCK_CLOEXEC", None, True),
    "accept": (None, r",", True),
    "accept4": ("SOCK_CLOEXEC", None, True),
    "open": ("O_CLOEXEC", r"\bO_[A-Z]", False),
    "open64": ("O_CLOEXEC", None, False),
    "openat": ("O_CLOEXEC", r"\bO_[A-Z]", False),
    "openat64": ("O_CLOEXEC", None, False),
    "creat": (None, None, False),
    "pipe": (None, r"\S", False),
    "pipe2": ("O_CLOEXEC", None, False),
    "eventfd": ("EFD_CLOEXEC", None, False),
    "epoll_create": (None, None, False),
    "epoll_create1": ("EPOLL_CLOEXEC", None, False),
    "inotify_init": (None, None, False),
    "inotify_init1": ("IN_CLOEXEC", None, False),
    "signalfd": ("SFD_CLOEXEC", None, False),
    "timerfd_create": ("TFD_CLOEXEC", None, False),
    "memfd_create": ("MFD_CLOEXEC", None, False),
    "dup": (None, r"\S", False),
    "dup2": (None, None, False),
    "dup3": ("O_CLOEXEC", None, False),
    "mkstemp": (None, None, False),
    "mkstemps": (None, None, False),
    "mkostemp": ("O_CLOEXEC", None, False),
    "tmpfile": (None, None, False),
    "posix_openpt": ("O_CLOEXEC", None, False),
}
MODE_CALLS = {"fopen": 1, "fopen64": 1, "freopen": 1, "popen": 1}
SYSTEM_CALL = re.compile(r"\b(" + "|".join(
    sorted(set(DESCRIPTOR_CALLS) | set(MODE_CALLS) | {"fcntl"}, key=len, reverse=True)) + r")\s*\(")
FSTREAM = re.compile(r"\bstd\s*::\s*(?:basic_)?(?:[io]?fstream|filebuf)\b")
# OpenSSL opens these files with fopen(.., "r"): without close-on-exec.
OPENSSL_FILE_OPENS = re.compile(
    r"\b(?<!\.)(?<!->)(?:BIO_new_file|BIO_read_filename|BIO_write_filename|BIO_append_filename|BIO_rw_filename"
    r"|X509_LOOKUP_file|X509_LOOKUP_hash_dir|X509_LOOKUP_store|X509_LOOKUP_load_file\w*|X509_LOOKUP_add_dir"
    r"|X509_LOOKUP_add_store\w*|X509_load_\w+|X509_STORE_load_\w+|X509_STORE_set_default_paths\w*"
    r"|SSL_CTX_load_verify_\w+|SSL_CTX_set_default_verify_\w+|SSL_CTX_use_\w*_file|SSL_use_\w*_file"
    r"|SSL_load_client_CA_file\w*|SSL_add_\w+_cert_subjects_to_stack|OSSL_STORE_open\w*|CONF_modules_load_file\w*"
    r"|NCONF_load|OPENSSL_config|PKCS12_\w*_file|RAND_load_file|RAND_write_file)\s*\(")
ASIO_SOCKET = re.compile(
    r"\b(?:async_connect\s*\(|(?:net|asio)\s*::\s*connect\s*\(|(?:\w+_)?acceptor\b"
    r"|socket\s*(?:\(\s*\))?\s*(?:\.|->)\s*open\s*\("
    r"|open\s*\(\s*(?:[\w:]*\bv[46]\s*\(\s*\)|[\w.>-]*\bprotocol\s*\(\s*\))"  # sock.open(tcp::v4())
    r"|(?:tcp|udp|icmp)\s*::\s*socket\s+\w+\s*[({][^;(){}]*,)")  # made open: (io_context, protocol)


QUALIFIER_BEFORE = re.compile(r"(?:(?:[A-Za-z_]\w*)?::\s*)+$")


def qualifier_before(code, offset):
    """(where it starts, the qualifier without spaces: '', '::', 'std::', 'a::b::') of the name at
    `offset`, and whether it is another object's member (after . or ->)."""
    window = code[max(0, offset - 120):offset]
    m = QUALIFIER_BEFORE.search(window)
    start = offset - (len(window) - m.start()) if m else offset
    qualifier = re.sub(r"\s+", "", m.group(0)) if m else ""
    before = code[max(0, start - 2):start].rstrip()
    return start, qualifier, before.endswith(".") or before.endswith("->")


def call_arguments(source, open_paren):
    close = source.parens.get(open_paren)
    if close is None:
        return "", ""
    return source.code[open_paren + 1:close], source.text[open_paren + 1:close]


def split_arguments(code):
    out, depth, start = [], 0, 0
    for i, c in enumerate(code):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            out.append((start, i))
            start = i + 1
    out.append((start, len(code)))
    return out


def check_descriptors(sources, report):
    homes = set(SOCKET_HOMES)
    matched = set()
    for source in sources:
        code = source.code

        def in_home(offset):
            f = source.function_at(offset)
            key = (source.rel, f.name if f else "")
            if key in homes:
                matched.add(key)
                return True
            return False

        for m in SYSTEM_CALL.finditer(code):
            _, qualifier, member = qualifier_before(code, m.start())
            name = m.group(1)
            if member or qualifier not in ("", "::", "std::"):
                continue
            before = code[max(0, m.start() - 80):m.start()].rstrip()
            # A declaration or definition of a function of this name, not a call.
            if not qualifier and re.search(r"(?:[\w>*&]|\bconst)$", before) and not re.search(
                    r"\b(?:return|co_return|else|do|case)$", before):
                continue
            paren = m.end() - 1
            args, raw = call_arguments(source, paren)
            if name in MODE_CALLS:
                parts = split_arguments(args)
                if len(parts) <= MODE_CALLS[name]:
                    continue
                a, b = parts[MODE_CALLS[name]]
                mode = raw[a:b].strip()
                if not (mode.startswith('"') and "e" in mode):
                    report.add(source, m.start(), "descriptor",
                               f"{name}() without \"e\" in its mode: the file is not close-on-exec")
                continue
            if name == "fcntl":
                if re.search(r"\bF_DUPFD\b", args):
                    report.add(source, m.start(), "descriptor",
                               "fcntl(F_DUPFD) makes a descriptor without close-on-exec: use F_DUPFD_CLOEXEC")
                continue
            flag, hint, makes_socket = DESCRIPTOR_CALLS[name]
            if not qualifier and hint is not None and not re.search(hint, args):
                continue
            if flag is None:
                report.add(source, m.start(), "descriptor",
                           f"{name}() makes a descriptor without close-on-exec")
            elif not re.search(r"\b" + flag + r"\b", args):
                report.add(source, m.start(), "descriptor", f"{name}() without {flag}")
            if makes_socket and not in_home(m.start()):
                report.add(source, m.start(), "descriptor",
                           f"{name}() makes a socket outside the close list's homes: make it with "
                           "transport::ForkClosedSockets")
        for m in FSTREAM.finditer(code) if "fstream" in code or "filebuf" in code else ():
            report.add(source, m.start(), "descriptor",
                       f"{re.sub(r'[ ]+', '', m.group(0))} opens its file without close-on-exec: use ::open with "
                       "O_CLOEXEC")
        openssl = any(prefix in code for prefix in ("X509_", "BIO_", "SSL_", "OSSL_", "CONF", "PKCS12_", "RAND_"))
        for m in OPENSSL_FILE_OPENS.finditer(code) if openssl else ():
            report.add(source, m.start(), "descriptor",
                       f"{m.group(0).rstrip('( ')}: OpenSSL opens its files without close-on-exec; open them with "
                       "fopen(.., \"re\") and hand OpenSSL the FILE")
        asio = any(word in code for word in ("connect", "acceptor", "open", "socket"))
        for m in ASIO_SOCKET.finditer(code) if asio else ():
            if in_home(m.start()):
                continue
            what = re.sub(r"\s+", "", m.group(0)).rstrip("(")
            report.add(source, m.start(), "descriptor",
                       f"`{what}` opens an Asio socket outside the close list's homes: open it with "
                       "transport::ForkClosedSockets")
    return matched


# ---- rule: local-time -------------------------------------------------------------------------

LOCAL_TIME = re.compile(
    r"\b(localtime(?:_r|_s)?|gmtime(?:_r|_s)?|mktime|timegm|timelocal"
    r"|ctime(?:_r)?|asctime(?:_r)?|strftime|wcsftime|tzset|put_time|current_zone|zoned_time|locate_zone"
    r"|get_tzdb(?:_list)?|reload_tzdb|tzdb)\b")


# fmt's chrono formatting (fmt 9) converts a time point through localtime or gmtime.
FMT_CHRONO = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]fmt/chrono\.h[>"]', re.M)


def check_local_time(sources, report):
    homes = set(LOCAL_TIME_HOMES)
    matched = set()
    for source in sources:
        for m in FMT_CHRONO.finditer(source.text) if "fmt/chrono" in source.text else ():
            report.add(source, m.start(), "local-time",
                       "fmt/chrono.h formats time points through localtime or gmtime: format the fields of "
                       "util::local_calendar or util::utc_calendar")
        code = source.code
        if not any(word in code for word in ("time", "tz", "zone")):
            continue
        for m in LOCAL_TIME.finditer(code):
            _, qualifier, member = qualifier_before(source.code, m.start())
            if member or (qualifier and qualifier.split("::")[-2] not in ("", "std", "chrono", "fmt")):
                continue
            f = source.function_at(m.start())
            key = (source.rel, f.name if f else "")
            if key in homes:
                matched.add(key)
                continue
            report.add(source, m.start(), "local-time",
                       f"`{qualifier}{m.group(1)}` outside the library's calendar: use util::local_calendar "
                       "(util/dates.h)")
    return matched


# ---- rule: fork-lock --------------------------------------------------------------------------

MUTEX_TYPE = re.compile(
    r"\bstd\s*::\s*(?:recursive_timed_mutex|recursive_mutex|shared_timed_mutex|shared_mutex|timed_mutex|mutex)\b"
    r"|\b(?:CoreMutex|pthread_mutex_t|pthread_rwlock_t|pthread_spinlock_t)\b")
LOCK_HOLDERS = re.compile(r"\b(?:unique_lock|lock_guard|scoped_lock|shared_lock)\s*<[^;>]*>")


def without_groups(text, opener, closer):
    out, depth = [], 0
    for c in text:
        if c == opener:
            depth += 1
        elif c == closer:
            depth = max(depth - 1, 0)
        elif depth == 0:
            out.append(c)
    return "".join(out)


DECLARES_NO_DATA = re.compile(
    r"(?:using|typedef|friend|template|static_assert|namespace|enum|extern|return|goto)\b"
    r"|(?:class|struct|union)\s+[\w:]+\s*$")  # a class named ahead of its definition


def declaration_parts(text):
    """(declaration, initialiser) of a data declaration statement, or None for anything else."""
    t = re.sub(r"\b(?:public|private|protected)\s*:", " ", text)
    t = re.sub(r"\[\[.*?\]\]", " ", t).strip()
    if not t or DECLARES_NO_DATA.match(t):
        return None
    eq = top_level_assignment(t)
    declaration, initialiser = (t[:eq], t[eq + 1:]) if eq >= 0 else (t, "")
    core = without_groups(without_groups(flatten(declaration), "<", ">"), "{", "}")
    if "(" in core or not re.search(r"\w", core):
        return None
    return declaration, initialiser


def may_hold_lock(text, holders):
    return MUTEX_TYPE.search(text) or not identifier_set(text).isdisjoint(holders)


def holds_lock(text, holders):
    """Whether a declaration's type, or the object its initialiser makes with new, holds a mutex."""
    text = LOCK_HOLDERS.sub(" ", text)
    for m in MUTEX_TYPE.finditer(text):
        if not re.match(r"\s*[*&]", text[m.end():]):
            return True
    for name in identifier_set(text) & holders:
        for m in re.finditer(r"\b" + re.escape(name) + r"\b", text):
            if re.match(r"\s*(?:::|[*&])", text[m.end():]):
                continue
            return True
    return False


def variable_name(declaration):
    core = without_groups(flatten(declaration), "[", "]").replace("{}", " ")
    names = re.findall(r"[A-Za-z_]\w*", core)
    return names[-1] if names else ""


STATIC = re.compile(r"\bstatic\b(?!_)")


def static_locals(source, f):
    """(offset, statement) of each static in a function's body."""
    code = source.code
    out = []
    for m in STATIC.finditer(code, f.body, f.end):
        depth = 0
        i = m.start()
        while i < f.end:
            c = code[i]
            if c in "({[":
                depth += 1
            elif c in ")}]":
                depth -= 1
            elif c == ";" and depth == 0:
                break
            i += 1
        out.append((m.start(), code[m.start():i]))
    return out


def check_locks(sources, report):
    # The classes that hold a mutex, by name: a file's own first, then those of the headers.
    classes = [(s, c) for s in sources for c in s.classes]
    shared_holders, own_holders = set(), {s.rel: set() for s in sources}
    changed = True
    while changed:
        changed = False
        for source, cls in classes:
            pool = own_holders[source.rel] | shared_holders
            if cls.name in pool or not cls.name:
                continue
            for st in cls.members:
                if not may_hold_lock(st.text, pool) or STATIC.search(st.text):
                    continue
                parts = declaration_parts(st.text)
                if parts and holds_lock(parts[0], pool):
                    (shared_holders if source.rel.endswith(".h") else own_holders[source.rel]).add(cls.name)
                    changed = True
                    break

    # The identifiers that a file's fork steps name, with what the functions they name name in turn.
    def group(rel):
        return rel.rsplit(".", 1)[0]

    hooks = {}
    by_group = {}
    for source in sources:
        by_group.setdefault(group(source.rel), []).append(source)
    for key, members in by_group.items():
        named = set()
        for source in members:
            for m in re.finditer(r"\bhold_across_forks\s*\(", source.code):
                args, _ = call_arguments(source, m.end() - 1)
                named |= identifier_set(args)
        bodies = {}
        for source in members:
            for f in source.functions:
                bodies.setdefault(f.bare, []).append(identifier_set(source.code[f.body:f.end]))
        todo = list(named)
        while todo:
            name = todo.pop()
            for body in bodies.get(name, []):
                for new in body - named:
                    named.add(new)
                    todo.append(new)
        hooks[key] = named

    homes = set(LOCK_HOMES)
    matched = set()
    for source in sources:
        holders = own_holders[source.rel] | shared_holders
        found = []  # (offset, names, what)
        for st in source.statements:
            if not may_hold_lock(st.text, holders):
                continue
            if st.scope == "class" and not STATIC.search(st.text):
                continue
            if re.search(r"\bthread_local\b", st.text):
                continue
            parts = declaration_parts(st.text)
            if not parts:
                continue
            declaration, initialiser = parts
            made = " ".join(re.findall(r"\bnew\s+((?:\w+\s*::\s*)*\w+)", initialiser))
            if holds_lock(declaration, holders) or (made and holds_lock(made, holders)):
                name = variable_name(declaration)
                found.append((st.offset + len(st.text) - len(st.text.lstrip()), {name}, name))
        for f in source.functions:
            for offset, text in static_locals(source, f):
                if not may_hold_lock(text, holders) or "thread_local" in text:
                    continue
                parts = declaration_parts(text)
                if not parts:
                    continue
                declaration, initialiser = parts
                made = " ".join(re.findall(r"\bnew\s+((?:\w+\s*::\s*)*\w+)", initialiser))
                if holds_lock(declaration, holders) or (made and holds_lock(made, holders)):
                    # Known outside the function only by the function that returns it.
                    found.append((offset, {f.bare}, f"{variable_name(declaration)} (in {f.name})"))
        for offset, names, what in found:
            key = (source.rel, what)
            if key in homes:
                matched.add(key)
                continue
            if names & hooks[group(source.rel)]:
                continue
            report.add(source, offset, "fork-lock",
                       f"process-wide lock {what} is held across forks by no fork step: name it in a hook of "
                       "hold_across_forks (util/process_fork.h), or list it in LOCK_HOMES")
    return matched


# ---- rule: thread -----------------------------------------------------------------------------

# A thread object made from another one (moved) starts nothing.
MOVED = r"\s*std\s*::\s*move\s*\("
THREAD_START = re.compile(
    r"\b(?<!\.)(?<!->)(?:"
    r"(?:::\s*)?pthread_create\s*\("
    r"|std\s*::\s*j?thread\s*[({](?!\s*[)}])(?!" + MOVED + ")"
    r"|std\s*::\s*j?thread\s+\w+\s*[({](?!\s*[)}])(?!" + MOVED + ")"
    r"|(?:std\s*::\s*)?make_(?:unique|shared)\s*<\s*std\s*::\s*j?thread\s*>\s*\((?!\s*\))(?!" + MOVED + ")"
    r"|new\s+std\s*::\s*j?thread\b"
    r"|std\s*::\s*async\s*\("
    r"|thread_pool\b"
    r"|boost\s*::\s*thread\b(?!\s*::)"
    r")")


def check_threads(sources, report):
    homes = set(THREAD_HOMES)
    matched = set()
    for source in sources:
        if "thread" not in source.code and "async" not in source.code:
            continue
        for m in THREAD_START.finditer(source.code):
            f = source.function_at(m.start())
            key = (source.rel, f.name if f else "")
            if key in homes:
                matched.add(key)
                continue
            what = re.sub(r"\s+", "", m.group(0)).rstrip("({")
            report.add(source, m.start(), "thread",
                       f"`{what}` starts a thread outside util::spawn: use util::spawn_thread or "
                       "util::spawn_detached_thread")
    return matched


# ---- main -------------------------------------------------------------------------------------

def check(root):
    """(breaches, known breaches found), each a list of Findings."""
    sources = read_tree(root)
    report = Report()
    openssl = check_openssl(sources, report)
    used = {  # the entries of each list that allowed something
        "OPENSSL_HELPERS": openssl,
        "OPENSSL_HOMES": openssl,
        "SOCKET_HOMES": check_descriptors(sources, report),
        "LOCAL_TIME_HOMES": check_local_time(sources, report),
        "LOCK_HOMES": check_locks(sources, report),
        "THREAD_HOMES": check_threads(sources, report),
    }
    breaches, known = [], []
    seen = set()
    for finding in report.findings:
        if (finding.rule, finding.rel, finding.function) in KNOWN_BREACHES:
            known.append(finding)
            seen.add((finding.rule, finding.rel, finding.function))
        else:
            breaches.append(finding)
    # An entry whose file is in the tree and which allows nothing there is out of date.
    present = {source.rel for source in sources}
    for rule, list_name, entries, nothing in [
        ("openssl", "OPENSSL_HELPERS", OPENSSL_HELPERS, "calls OpenSSL nowhere without a section"),
        ("openssl", "OPENSSL_HOMES", OPENSSL_HOMES, "calls OpenSSL nowhere without a section"),
        ("descriptor", "SOCKET_HOMES", SOCKET_HOMES, "makes or opens no socket"),
        ("local-time", "LOCAL_TIME_HOMES", LOCAL_TIME_HOMES, "converts no time"),
        ("fork-lock", "LOCK_HOMES", LOCK_HOMES, "is no process-wide lock"),
        ("thread", "THREAD_HOMES", THREAD_HOMES, "starts no thread"),
    ]:
        for key in sorted(set(entries) - used[list_name]):
            if key[0] in present:
                breaches.append(Finding(key[0], 1, rule,
                                        f"{list_name} lists {key[1]}, which {nothing}: drop the entry", ""))
    for key in sorted(set(KNOWN_BREACHES) - seen):
        if key[1] in present:
            breaches.append(Finding(key[1], 1, key[0], f"KNOWN_BREACHES lists {key[2]}, where the rule now holds: "
                                                       "drop the entry", ""))
    return breaches, known


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    try:
        breaches, known = check(root)
    except SyntaxError as e:
        print(f"{e}: cannot read the file's structure", file=sys.stderr)
        return 1
    for finding in known:
        reason = KNOWN_BREACHES[(finding.rule, finding.rel, finding.function)]
        print(f"known breach ({reason}): {finding.text()}", file=sys.stderr)
    for finding in sorted(breaches, key=lambda f: (f.rel, f.line)):
        print(finding.text())
    if breaches:
        print(f"{len(breaches)} breach(es) of the fork's rules (tools/check_fork_rules.py says what each is)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
