#!/usr/bin/env bash
# Runs `./run test` in a minimal Debian root, as on a new machine where only git, python3 and pip are
# installed, on a fresh clone of one commit of this repository.
#
#   tools/clean_root_test.sh RELEASE DIR [COMMIT]
#   tools/clean_root_test.sh --root-only RELEASE DIR
#
# RELEASE is a Debian code name (bookworm, trixie); DIR a folder outside the repository (say
# /work/roots/trixie). The first call makes DIR/base with debootstrap and keeps it untouched; each call
# copies it to DIR/run, clones COMMIT (default HEAD) into DIR/run/src and runs `./run test` there,
# timed by /usr/bin/time -v (its figures go to DIR/time.<commit>.txt, the run's output to
# DIR/run.<commit>.log). The Debian mirror is DEBIAN_MIRROR, else the Debian archive of this machine's
# apt sources (tools/debian_mirror.sh). Needs root, debootstrap and network access to that mirror and
# to the package index that pip is configured with. --root-only makes DIR/base and stops. Not part of
# `./run test`: a run builds every tree from scratch.
set -euo pipefail
trap 'echo "error: ${BASH_SOURCE[0]}:$LINENO: \"$BASH_COMMAND\" failed (status $?)" >&2' ERR

root_only=false
[ "${1:-}" != --root-only ] || { root_only=true; shift; }
[ $# -ge 2 ] || { echo "usage: $0 [--root-only] RELEASE DIR [COMMIT]" >&2; exit 2; }
release=$1
dir=$(realpath -m "$2")
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "${3:-HEAD}^{commit}")
source "$repo/tools/debian_mirror.sh"
mirror=$(debian_mirror) || exit 1
[ "$(id -u)" -eq 0 ] || { echo "error: debootstrap and chroot need root" >&2; exit 1; }
case "$dir/" in "$repo"/*) echo "error: $dir lies inside the repository" >&2; exit 1 ;; esac

base=$dir/base
run=$dir/run
if [ ! -e "$base/.complete" ]; then
  rm -rf "$base"
  mkdir -p "$dir"
  echo "== debootstrap $release into $base"
  debootstrap --variant=minbase --include=git,python3,python3-pip "$release" "$base" "$mirror" \
    >"$dir/debootstrap.log" 2>&1 || { tail -n 20 "$dir/debootstrap.log" >&2; exit 1; }
  # The package sources of an installed system: the release with its updates and security fixes.
  cat >"$base/etc/apt/sources.list" <<EOF
deb $mirror $release main
deb $mirror $release-updates main
deb ${mirror%/debian}/debian-security $release-security main
EOF
  touch "$base/.complete"
fi
! $root_only || exit 0

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}" || umount -lR "${mounted[i]}" || true; done
}
trap cleanup EXIT

echo "== fresh copy of $base"
rm -rf "$run"
cp -a "$base" "$run"
# The host's trust store and pip settings, so that apt and pip reach their registries as on the host;
# the bundle also goes where update-ca-certificates keeps local certificates, as apt may rewrite the
# bundle when it installs packages.
mkdir -p "$run/etc/ssl/certs"
cp /etc/ssl/certs/ca-certificates.crt "$run/etc/ssl/certs/ca-certificates.crt"
mkdir -p "$run/usr/local/share/ca-certificates"
cp /etc/ssl/certs/ca-certificates.crt "$run/usr/local/share/ca-certificates/host-bundle.crt"
[ ! -e /etc/pip.conf ] || cp /etc/pip.conf "$run/etc/pip.conf"
cp -L /etc/resolv.conf "$run/etc/resolv.conf"
# The loopback names, as every installed system and container has them (Debian 12's minbase has no
# /etc/hosts, and the tests reach their servers as localhost).
[ -s "$run/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$run/etc/hosts"

git clone -q --no-hardlinks "$repo" "$run/src"
git -C "$run/src" checkout -q --detach "$commit"

for m in proc sys dev; do
  mkdir -p "$run/$m"
  case $m in
    proc) mount -t proc proc "$run/proc" ;;
    sys) mount --rbind /sys "$run/sys"; mount --make-rslave "$run/sys" ;;
    dev) mount --rbind /dev "$run/dev"; mount --make-rslave "$run/dev" ;;
  esac
  mounted+=("$run/$m")
done
mkdir -p "$run/dev/shm"

short=${commit:0:12}
echo "== ./run test in $release at $short (output: $dir/run.$short.log)"
status=0
/usr/bin/time -v -o "$dir/time.$short.txt" \
  chroot "$run" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/root/.local/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /src && ./run test' >"$dir/run.$short.log" 2>&1 || status=$?
tail -n 15 "$dir/run.$short.log"
grep -E 'Elapsed \(wall|User time|System time|Maximum resident' "$dir/time.$short.txt"
echo "== exit status $status"
exit "$status"
