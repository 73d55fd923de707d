#!/usr/bin/env bash
# Installs the built packages on this machine, checks what they set up, then
# purges them and checks that nothing of theirs is left. Root only; it runs
# where the machine may be changed (CI's throw-away machine, or by hand) and
# leaves it as it found it: it refuses to run over installed Tovra packages
# and removes the tovra group afterwards only when it made it.
#   package_test.sh DEB_FOLDER
set -euo pipefail
folder=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the package test installs packages and needs root"
    exit 77
fi
shopt -s nullglob
client=("$folder"/tovra_*.deb)
service=("$folder"/tovra-tunneld_*.deb)
if [ ${#client[@]} -ne 1 ] || [ ${#service[@]} -ne 1 ]; then
    echo "no tovra and tovra-tunneld packages in $folder (make deb)" >&2
    exit 1
fi
for package in tovra tovra-tunneld; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "$package is already installed here: not touching it" >&2
        exit 1
    fi
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
group_before=$(getent group tovra || true)
lists=$(mktemp -d)
purge() {
    dpkg --purge tovra tovra-tunneld >/dev/null 2>&1 || true
    if [ -z "$group_before" ] && getent group tovra >/dev/null; then
        groupdel tovra
    fi
    rm -rf "$lists"
}
trap purge EXIT

# Installing: dpkg alone, so nothing but the two packages changes (their
# dependencies are there already: install-deps.sh deb).
dpkg -i "${client[0]}" "${service[0]}"
dpkg -L tovra > "$lists/tovra"
dpkg -L tovra-tunneld > "$lists/tovra-tunneld"

for path in /usr/bin/tovra /usr/bin/tovractl /usr/share/applications/app.tovra.Tovra.desktop \
            /usr/share/metainfo/app.tovra.Tovra.metainfo.xml /usr/share/icons/hicolor/scalable/apps/app.tovra.Tovra.svg \
            /usr/share/man/man1/tovractl.1.gz /usr/share/bash-completion/completions/tovractl /usr/share/doc/tovra/copyright; do
    grep -qx "$path" "$lists/tovra" || fail "tovra does not hold $path"
done
for path in /usr/bin/tovra-tunneld /lib/systemd/system/tovra-tunneld.service /lib/systemd/system/tovra-tunneld.socket \
            /usr/lib/sysusers.d/tovra-tunneld.conf /usr/share/man/man8/tovra-tunneld.8.gz; do
    grep -qx "$path" "$lists/tovra-tunneld" || fail "tovra-tunneld does not hold $path"
done
getent group tovra >/dev/null || fail "no tovra group after installing"
[ -L /etc/systemd/system/sockets.target.wants/tovra-tunneld.socket ] || fail "the socket is not enabled"
[ -e /etc/systemd/system/multi-user.target.wants/tovra-tunneld.service ] && fail "the service itself is enabled (the socket starts it)"

version=$(/usr/bin/tovra --version 2>&1) || fail "tovra --version failed"
[[ $version == *"Tovra 1.0.0"* ]] || [[ $version == *"Tovra "[0-9]* ]] || fail "tovra --version said: $version"
/usr/bin/tovra-tunneld --help >/dev/null || fail "tovra-tunneld --help failed"
/usr/bin/tovra --help | grep -Eq -- '^ *--demo(\s|$)' && fail "the packaged client offers --demo"
ldd /usr/bin/tovra | grep -qi -e httpserver -e websockets && fail "the packaged client links an HTTP server"
/usr/bin/tovractl allowed-ips - <<<'10.0.0.0/8' | grep -q '^0\.0\.0\.0/5,' || fail "tovractl allowed-ips"

# Purging: every file of theirs goes, and the enabled socket with them.
dpkg --purge tovra tovra-tunneld
for package in tovra tovra-tunneld; do
    while read -r path; do
        [ -d "$path" ] && continue # folders shared with other packages stay
        [ -e "$path" ] || [ -L "$path" ] && fail "$path is left after the purge"
    done < "$lists/$package"
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'config-files\|installed' && fail "$package is still known to dpkg"
done
[ -e /etc/systemd/system/sockets.target.wants/tovra-tunneld.socket ] && fail "the socket's symlink is left"
ls /var/lib/systemd/deb-systemd-helper-enabled 2>/dev/null | grep -q tovra && fail "deb-systemd-helper still records a tovra unit"
# The group stays, as Debian leaves system groups; this test removes it when
# it made it.

[ "$failures" -eq 0 ] || exit 1
echo "package test: installed, checked and purged tovra and tovra-tunneld"
