#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` makes it from the build: what it
# holds, its control fields, its manual pages, and lintian with no error and
# no warning. Packs into a scratch folder, so the build's own folder is left
# as it was.
#   install_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
debs=("$scratch"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

# Where everything lies, and nothing else (the README's pictures, say); the
# manual pages and the changelog gzipped.
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(/usr/bin/veskxml2vlf /usr/bin/vlftool
  /usr/share/veskxml2vlf/options.ini /usr/share/veskxml2vlf/langs.txt
  /usr/share/veskxml2vlf/Transl.txt /usr/share/veskxml2vlf/manuf.txt
  /usr/share/man/man1/veskxml2vlf.1.gz /usr/share/man/man1/vlftool.1.gz
  /usr/share/bash-completion/completions/veskxml2vlf /usr/share/bash-completion/completions/vlftool
  /usr/share/zsh/vendor-completions/_veskxml2vlf /usr/share/zsh/vendor-completions/_vlftool
  /usr/share/doc/veskxml2vlf/copyright /usr/share/doc/veskxml2vlf/changelog.gz
  /usr/share/locale/ru/LC_MESSAGES/veskxml2vlf.mo)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "$path is not in the package"
done
# A here-string, not `printf | grep -q`: grep leaving early would end printf
# by SIGPIPE, which pipefail takes for a failure.
expected_lines=$(printf '%s\n' "${expected[@]}")
while read -r path; do
  [[ -z $path || $path == */ ]] && continue
  grep -qxF "$path" <<<"$expected_lines" || fail "$path is in the package but not in the list"
done <<<"$contents"
grep -E '\.1$|changelog$' <<<"$contents" && fail "uncompressed manual page or changelog in the package"

# The control fields a user and the archive tools read.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == veskxml2vlf ]] || fail "Package: $(field Package)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Maintainer) == *localhost* ]] && fail "Maintainer on localhost: $(field Maintainer)"
[[ $(field Depends) == *libc6* ]] || fail "Depends without libc6: $(field Depends)"
description=$(field Description)
(($(wc -l <<<"$description") >= 3)) || fail "no long description: $description"
# The changelog names the package's version and its maintainer.
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/veskxml2vlf/changelog.gz | gzip -dc)
[[ $(head -1 <<<"$changelog") == "veskxml2vlf ($(field Version)) "* ]] || fail "changelog: $(head -1 <<<"$changelog")"
grep -qF " -- $(field Maintainer)  " <<<"$changelog" || fail "changelog's maintainer differs from the package's"

# The manual pages as man shows them: no warning from the formatter.
mkdir "$scratch/root"
dpkg-deb --extract "$deb" "$scratch/root"
for page in "$scratch"/root/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done

# lintian: no error, no warning (information and pedantic notes are not
# shown by default).
if ! lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1); then
  fail "lintian:"$'\n'"$lintian_out"
elif grep -E '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian reports the lines above"
fi

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "package: $(basename "$deb") passed"
