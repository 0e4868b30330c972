#!/usr/bin/env bash
# Builds a release of zelko and lays it out as the release host serves it to `zelko --upgrade`:
#
#   <out>/releases/cli/<version>/linux/zelko.zip         the program, as zelko/zelko
#   <out>/releases/cli/<version>/linux/zelko.zip.sha256  its SHA-256 digest, in sha256sum's format
#   <out>/releases/cli/<version>/linux/zelko.zip.sig     its Ed25519 signature (64 bytes) of
#                                                         "zelko <version> linux\n" and the archive
#   <out>/zelko_<version>_<arch>.deb                     the Debian package of the same build
#
# The program is built to trust the public half of the signing key, so every later release
# must be signed with the same key. Copy <out>/releases to the release host as it is.
#
# usage: scripts/release.sh --key SIGNING_KEY.pem [--out DIR] [--binary PROGRAM --version X.Y.Z]
#   --key      the releaser's Ed25519 private key (PEM, `openssl genpkey -algorithm ED25519`);
#              it must live outside the repository (or where git ignores it)
#   --out      where the release is laid out (default: dist)
#   --binary   package this program instead of building one; --version then says which
#              version it is
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
key="" out="dist" binary="" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="${2:?--key needs a file}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    --binary) binary="${2:?--binary needs a program}"; shift 2 ;;
    --version) version="${2:?--version needs a version}"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

fail() { echo "release: $*" >&2; exit 1; }

[ -n "$key" ] || fail "give the signing key with --key (an Ed25519 private key in PEM form)"
[ -r "$key" ] || fail "cannot read the signing key $key"
key="$(cd "$(dirname "$key")" && pwd)/$(basename "$key")"
# A key in the working tree is one `git add -A` away from being published; only an ignored
# place (a build tree's throw-away test key) will do there.
case "$key" in
  "$root"/*)
    git -C "$root" check-ignore -q "$key" 2>/dev/null ||
      fail "the signing key $key lies inside the repository; keep it elsewhere" ;;
esac
openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q '^ED25519 Private-Key' ||
  fail "$key is not an Ed25519 private key"

if [ -n "$binary" ]; then
  [ -x "$binary" ] || fail "$binary is not an executable program"
  [ -n "$version" ] || fail "--binary needs --version"
else
  [ -z "$version" ] || fail "--version goes with --binary; a build has the version of CMakeLists.txt"
  version="$(sed -n 's/^project(zelko VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  [ -n "$version" ] || fail "no version found in CMakeLists.txt"
  build="$root/build/release-dist"
  mkdir -p "$build"
  # The public half is what the program trusts; it is no secret and stays with the build.
  openssl pkey -in "$key" -pubout -out "$build/release-public-key.pem"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELKO_WERROR=ON \
    -DZELKO_BUILD_TESTS=OFF -DZELKO_BUILD_BENCH=OFF -DZELKO_THROWAWAY_RELEASE_KEY=OFF \
    -DZELKO_RELEASE_PUBLIC_KEY="$build/release-public-key.pem" >/dev/null
  cmake --build "$build" --target zelko man_page
  binary="$build/bin/zelko"
  mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
  cp "$build"/package/zelko_"$version"_*.deb "$out"/
fi
case "$version" in
  *[!0-9.]*|"") fail "$version is not a version like 1.2.10" ;;
esac

dest="$out/releases/cli/$version/linux"
mkdir -p "$dest"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/zelko"
cp "$binary" "$work/zelko/zelko"
chmod 0755 "$work/zelko/zelko"
if command -v strip >/dev/null 2>&1 && [ "$(head -c 4 "$work/zelko/zelko")" = $'\x7fELF' ]; then
  strip "$work/zelko/zelko"
fi
rm -f "$dest/zelko.zip" "$dest/zelko.zip.sha256" "$dest/zelko.zip.sig"
# Python's zipfile, not `cmake -E tar`: libarchive's ZIP streams entries with data descriptors,
# which the consistency check of the unpacking side rejects.
python3 - "$work/zelko/zelko" "$work/zelko.zip" <<'PY'
import stat, sys, zipfile
program, archive = sys.argv[1:]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    folder = zipfile.ZipInfo("zelko/")
    folder.create_system, folder.external_attr = 3, (stat.S_IFDIR | 0o755) << 16
    z.writestr(folder, b"")
    info = zipfile.ZipInfo.from_file(program, "zelko/zelko")
    info.create_system, info.external_attr = 3, (stat.S_IFREG | 0o755) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(program, "rb") as f:
        z.writestr(info, f.read())
PY
mv "$work/zelko.zip" "$dest/zelko.zip"
(cd "$dest" && sha256sum zelko.zip >zelko.zip.sha256)
# The signature names the version and platform before the archive's bytes, so that no host can
# offer this archive as another version's.
{ printf 'zelko %s linux\n' "$version"; cat "$dest/zelko.zip"; } >"$work/signed"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/signed" -out "$dest/zelko.zip.sig"
# What the program will check, checked once here: the signature against the public half.
openssl pkey -in "$key" -pubout -out "$work/public-key.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$work/public-key.pem" -in "$work/signed" \
  -sigfile "$dest/zelko.zip.sig" >/dev/null || fail "the new signature does not verify"
echo "release: zelko $version laid out in $dest"
