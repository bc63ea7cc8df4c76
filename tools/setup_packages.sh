# The Debian packages that the build needs, and the choice of those that go by versioned names.
# Sourced by ./run (and by its test with stub dpkg-query, apt-cache and apt-get first in PATH);
# defines functions only. Needs bash, dpkg (for version comparison) and the Python that runs ./run.
#
#   install_debian_packages   installs what is missing with apt-get (no apt call when nothing is)
#
# Every function returns 0 when it finds nothing: their callers read their output under `set -e`.

# Packages whose names are the same on every supported Debian release; Boost (1.81 or newer) and
# clang (for the fuzz builds) go by versioned names, picked from what the release offers.
APT_PACKAGES=(build-essential libssl-dev nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev
              libbenchmark-dev openssl)
BOOST_MIN_MINOR=81
CLANG_VERSIONS=$(seq 16 30)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}' | grep -v '^(none)$' || true; }

# The Boost development package: one already installed if it is new enough, else libboost-dev when
# the release's default Boost is new enough, else the newest versioned libboost1.NN-dev.
boost_installed() {
  local p v
  for p in libboost-dev $(dpkg-query -W -f='${Package}\n' 'libboost1.*-dev' 2>/dev/null || true); do
    installed "$p" || continue
    v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
    if [ -n "$v" ] && dpkg --compare-versions "$v" ge "1.$BOOST_MIN_MINOR"; then echo "$p"; return 0; fi
    if [[ $p =~ ^libboost1\.([0-9]+)-dev$ ]] && ((BASH_REMATCH[1] >= BOOST_MIN_MINOR)); then echo "$p"; return 0; fi
  done
  return 0
}
boost_candidate() {
  local v n
  v=$(candidate libboost-dev)
  if [ -n "$v" ] && dpkg --compare-versions "$v" ge "1.$BOOST_MIN_MINOR"; then echo libboost-dev; return 0; fi
  n=$(apt-cache search --names-only '^libboost1\.[0-9]+-dev$' 2>/dev/null |
        sed -nE 's/^libboost1\.([0-9]+)-dev .*/\1/p' | sort -n | tail -n 1 || true)
  if [ -n "$n" ] && ((n >= BOOST_MIN_MINOR)); then echo "libboost1.$n-dev"; fi
  return 0
}

# clang with its runtime libraries (libFuzzer, sanitizers): the oldest version from 16 on that the
# release offers (its own default compiler generation rather than the newest backport).
clang_installed() {
  local n
  for n in $CLANG_VERSIONS; do
    if installed "clang-$n" && installed "libclang-rt-$n-dev"; then echo "clang-$n libclang-rt-$n-dev"; return 0; fi
  done
  return 0
}
clang_candidate() {
  local n
  for n in $CLANG_VERSIONS; do
    if [ -n "$(candidate "clang-$n")" ] && [ -n "$(candidate "libclang-rt-$n-dev")" ]; then
      echo "clang-$n libclang-rt-$n-dev"
      return 0
    fi
  done
  return 0
}

# The headers of the Python that runs ./run, which the module builds against: nothing when they are
# there; for Debian's own Python (installed under /usr) its versioned pythonX.Y-dev; another Python
# (pyenv, a virtual environment's base ...) brings its headers itself, and apt's would not be the
# ones its sysconfig names.
# Prints "ok", "PACKAGE" or "missing VERSION INCLUDE_DIR".
python_headers() {
  local version="" include="" prefix=""
  { read -r version && read -r include && read -r prefix; } < <(python3 -c 'import sys, sysconfig
print("%d.%d" % sys.version_info[:2], sysconfig.get_path("include"), sys.base_prefix, sep="\n")') || true
  if [ -n "$include" ] && [ -e "$include/Python.h" ]; then echo ok
  elif [ "$prefix" = /usr ]; then echo "python$version-dev"
  else echo "missing $version $include"
  fi
  return 0
}

# Installs the missing packages, naming them first; fails with a message when a versioned package
# has no candidate in the system's package sources.
install_debian_packages() {
  local missing=() p sudo="" boost clang headers
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  for p in "${APT_PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
  boost=$(boost_installed)
  clang=$(clang_installed)
  headers=$(python_headers)
  case $headers in
    ok) ;;
    missing\ *)
      set -- $headers
      echo "error: the C headers of $(command -v python3) (Python $2) are missing: no $3/Python.h;" \
           "install them with that Python's own installer" >&2
      return 1
      ;;
    *) installed "$headers" || missing+=("$headers") ;;
  esac
  if ((${#missing[@]} == 0)) && [ -n "$boost" ] && [ -n "$clang" ]; then return 0; fi
  $sudo apt-get update -qq
  if [ -z "$boost" ]; then
    boost=$(boost_candidate)
    if [ -z "$boost" ]; then
      echo "error: no Boost development package of 1.$BOOST_MIN_MINOR or newer (libboost-dev or" \
           "libboost1.NN-dev) in this system's package sources" >&2
      return 1
    fi
    missing+=("$boost")
  fi
  if [ -z "$clang" ]; then
    clang=$(clang_candidate)
    if [ -z "$clang" ]; then
      echo "error: no clang-N with libclang-rt-N-dev in this system's package sources" >&2
      return 1
    fi
    missing+=($clang)
  fi
  printf '\n== %s\n' "apt-get install ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
