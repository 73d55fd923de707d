#!/usr/bin/env bash
# Makes assets/ru_cidr.txt, the network list shipped with the client, from the
# IPv4 country database of Debian's tor-geoipdb package.
#
#   scripts/make-ru-cidr.sh [GEOIP_FILE [OUTPUT [COUNTRY]]]
#
# GEOIP_FILE defaults to /usr/share/tor/geoip (lines "FROM,TO,CC" with
# addresses as integers), OUTPUT to assets/ru_cidr.txt next to this script,
# COUNTRY to RU. The ranges of the country are merged and written as the
# fewest CIDR blocks, one per line, after a comment header naming the source
# and its licence. See docs/ru-cidr-list.md.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
geoip="${1:-/usr/share/tor/geoip}"
output="${2:-$here/../assets/ru_cidr.txt}"
country="${3:-RU}"

if [ ! -r "$geoip" ]; then
  echo "make-ru-cidr: cannot read $geoip (install the tor-geoipdb package)" >&2
  exit 1
fi

tmp="$(mktemp "${output}.XXXXXX")"
trap 'rm -f "$tmp"' EXIT

python3 - "$geoip" "$country" > "$tmp" <<'PY'
import ipaddress
import sys

geoip, country = sys.argv[1], sys.argv[2]
generated = "unknown"
ranges = []
with open(geoip, encoding="ascii", errors="replace") as source:
    for number, line in enumerate(source, 1):
        line = line.strip()
        if line.startswith("#"):
            if line.startswith("# Generated:"):
                generated = line.split(":", 1)[1].strip()
            continue
        if not line:
            continue
        fields = line.split(",")
        if len(fields) != 3 or not fields[0].isdigit() or not fields[1].isdigit():
            sys.exit(f"make-ru-cidr: {geoip}:{number}: not 'FROM,TO,CC': {line!r}")
        if fields[2] != country:
            continue
        first, last = int(fields[0]), int(fields[1])
        if not 0 <= first <= last <= 0xFFFFFFFF:
            sys.exit(f"make-ru-cidr: {geoip}:{number}: bad range {line!r}")
        ranges.append((first, last))

ranges.sort()
merged = []
for first, last in ranges:
    if merged and first <= merged[-1][1] + 1:
        merged[-1][1] = max(merged[-1][1], last)
    else:
        merged.append([first, last])

blocks = []
for first, last in merged:
    blocks.extend(ipaddress.summarize_address_range(ipaddress.IPv4Address(first), ipaddress.IPv4Address(last)))

if len(blocks) <= 1000:
    sys.exit(f"make-ru-cidr: only {len(blocks)} networks for {country}; the client refuses lists under 1000")

print(f"# IPv4 networks of country {country}, one CIDR block per line.")
print("# Made by scripts/make-ru-cidr.sh from the tor-geoipdb package (IPFire Location database,")
print(f"# export generated {generated}); licensed under CC BY-SA 4.0,")
print("# https://creativecommons.org/licenses/by-sa/4.0/ . See docs/ru-cidr-list.md.")
for block in blocks:
    print(block)
print(f"make-ru-cidr: {len(ranges)} ranges, {len(merged)} after merging, {len(blocks)} networks", file=sys.stderr)
PY

chmod 644 "$tmp"
mv "$tmp" "$output"
trap - EXIT
echo "make-ru-cidr: wrote $output" >&2
