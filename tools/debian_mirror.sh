# The Debian mirror that tools/clean_root_test.sh makes its roots from. Sourced by that script (and by
# its test, with APT_CONFIG pointing apt at stub sources); defines one function. The tree names no
# mirror: the default is the one this machine's apt is configured with.
#
#   debian_mirror   prints DEBIAN_MIRROR when it is set, else the mirror of this machine's apt sources
#
# apt itself reads the sources (sources.list, then the .list and .sources files of sources.list.d in
# name order; one-line entries with their options, deb822 stanzas with several URIs, a stanza with
# "Enabled: no" left out, files of other names ignored), so the choice follows apt's reading: the
# first binary ("deb") source of the component main whose URI (http, https or file) is an archive
# root ending in /debian, which the security archive (debian-security) and other projects'
# repositories are not; printed without its closing slash. apt reads only its configuration here: no
# network, no root. Fails with a message when apt is missing, cannot read its sources or lists no
# such archive.

debian_mirror() {
  if [ -n "${DEBIAN_MIRROR:-}" ]; then
    printf '%s\n' "$DEBIAN_MIRROR"
    return 0
  fi
  local hint="set DEBIAN_MIRROR to the URL of a Debian mirror (the folder that holds dists/ and pool/)"
  if ! command -v apt-get >/dev/null; then
    echo "error: no apt on this machine to take the Debian mirror from; $hint" >&2
    return 1
  fi
  local targets uri
  # The placeholders are apt's, not the shell's.
  if ! targets=$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(COMPONENT) $(REPO_URI)'); then
    echo "error: apt could not read this machine's package sources (above); $hint" >&2
    return 1
  fi
  uri=$(awk '$1 == "deb" && $2 == "main" && $3 ~ /^(https?:\/\/|file:)/ && $3 ~ /\/debian\/?$/ { print $3; exit }' \
          <<<"$targets")
  if [ -z "$uri" ]; then
    echo "error: no Debian archive (a deb source of main whose URI ends in /debian) among this machine's" \
         "apt sources; $hint" >&2
    return 1
  fi
  printf '%s\n' "${uri%/}"
}
