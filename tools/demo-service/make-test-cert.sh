#!/bin/sh
# Makes the certificates of the local service stand-in in OUTDIR:
#   test-ca.pem                      the test CA that clients in tests and the demo trust
#   server.pem, server.key           a server certificate for 127.0.0.1, localhost and
#                                    api.lab.tovra.test (the API host of the namespace
#                                    test beds), issued by it
#   unknown-server.pem, unknown-server.key
#                                    the same names, issued by a CA no client knows
#   wrong-host-server.pem, wrong-host-server.key
#                                    issued by the test CA for another name only
# Keys are made fresh on every run and never leave the build directory; the
# CA keys are deleted once the server certificates are signed.
set -eu

out=${1:?usage: make-test-cert.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/server.ext" <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost, DNS:api.lab.tovra.test
EXT

sed 's/^subjectAltName = .*/subjectAltName = DNS:wrong-host.tovra.test/' "$work/server.ext" > "$work/wrong-host.ext"

openssl=${OPENSSL:-openssl}

make_ca() { # name subject
    "$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/$1.key" -out "$work/$1.pem" -days 3650 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() { # ca name [extensions]
    "$openssl" req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/$2.key" -out "$work/$2.csr" -subj "/CN=${4:-127.0.0.1}" 2>/dev/null
    "$openssl" x509 -req -in "$work/$2.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" \
        -CAcreateserial -out "$work/$2.pem" -days 825 -extfile "$work/${3:-server.ext}" 2>/dev/null
}

make_ca test-ca "/CN=Tovra Test CA"
make_ca unknown-ca "/CN=Unknown Test CA"
make_server test-ca server
make_server unknown-ca unknown-server
make_server test-ca wrong-host-server wrong-host.ext wrong-host.tovra.test

cp "$work/test-ca.pem" "$work/server.pem" "$work/server.key" \
   "$work/unknown-server.pem" "$work/unknown-server.key" \
   "$work/wrong-host-server.pem" "$work/wrong-host-server.key" "$out/"
chmod 600 "$out/server.key" "$out/unknown-server.key" "$out/wrong-host-server.key"
