#!/usr/bin/env bash
# The staged install: `cmake --install` into a folder gives exactly the tree
# of expected-files.txt, the unit starts the installed service, the desktop
# entry and the metainfo pass their validators, the manual pages render
# without warnings and the completions parse. A missing validator is skipped
# with one line.
#   staged_install.sh BUILD_DIR EXPECTED_FILES
set -euo pipefail
build=$1
expected=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

# The tree, file by file.
if ! diff -u <(grep -v '^#' "$expected") <(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); then
    fail "the staged tree differs from $expected (- expected, + staged)"
fi
for program in tovra tovractl tovra-tunneld; do
    [ "$(stat -c %a "$stage/usr/bin/$program")" = 755 ] || fail "$program is not mode 755"
done
# The installed programs run from where they are.
"$stage/usr/bin/tovractl" allowed-ips - <<<'10.0.0.0/8' | grep -q '^0\.0\.0\.0/5,' || fail "the installed tovractl does not run"
"$stage/usr/bin/tovra" --version | grep -q '^Tovra ' || fail "the installed tovra --version does not run"
"$stage/usr/bin/tovra-tunneld" --help >/dev/null || fail "the installed tovra-tunneld --help does not run"
grep -qx 'ExecStart=/usr/bin/tovra-tunneld --group tovra' "$stage/lib/systemd/system/tovra-tunneld.service" \
    || fail "the service does not start /usr/bin/tovra-tunneld"
grep -qx 'g tovra -' "$stage/usr/lib/sysusers.d/tovra.conf" || fail "sysusers: no tovra group"
if command -v systemd-sysusers >/dev/null; then
    # Reads the file as the package's postinst will, changing nothing.
    systemd-sysusers --dry-run "$stage/usr/lib/sysusers.d/tovra.conf" >/dev/null 2>&1 || fail "systemd-sysusers rejects tovra.conf"
fi
grep -q '@PROJECT_VERSION@' -r "$stage/usr/share" && fail "a version placeholder was left unfilled"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$stage/usr/share/applications/app.tovra.Tovra.desktop" || fail "desktop-file-validate"
else
    echo "skipped: desktop-file-validate not installed (Debian package desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$stage/usr/share/metainfo/app.tovra.Tovra.metainfo.xml" || fail "appstreamcli validate"
else
    echo "skipped: appstreamcli not installed (Debian package appstream)"
fi
if command -v man >/dev/null; then
    for page in "$stage"/usr/share/man/man*/*; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
else
    echo "skipped: man not installed (Debian package man-db)"
fi
for completion in "$stage"/usr/share/bash-completion/completions/*; do
    bash -n "$completion" || fail "$completion does not parse"
done
# The completion offers tovractl's commands.
words=$(bash -c "source '$stage/usr/share/bash-completion/completions/tovractl'; COMP_WORDS=(tovractl co); COMP_CWORD=1; _tovractl; echo \${COMPREPLY[*]}")
[ "$words" = "connect" ] || fail "completion of 'tovractl co' gave '$words'"

[ "$failures" -eq 0 ] || exit 1
echo "staged install: $(grep -vc '^#' "$expected") files as expected"
