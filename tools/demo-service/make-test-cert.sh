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
#   expired-server.pem, expired-server.key
#   not-yet-valid-server.pem, not-yet-valid-server.key
#                                    issued by the test CA for 127.0.0.1, valid in
#                                    2001 only and from 2090 on only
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

# Like make_server, with fixed dates (YYYYMMDDHHMMSSZ): x509 -req has no
# start date, the ca command has.
make_dated_server() { # ca name start end
    "$openssl" req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$work/$2.key" -out "$work/$2.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    mkdir -p "$work/$2.ca"
    : > "$work/$2.ca/index.txt"
    cat > "$work/$2.ca/ca.cnf" <<CNF
[ca]
default_ca = dated
[dated]
database = $work/$2.ca/index.txt
new_certs_dir = $work/$2.ca
serial = $work/$2.ca/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
CNF
    echo 01 > "$work/$2.ca/serial"
    "$openssl" ca -batch -notext -config "$work/$2.ca/ca.cnf" -cert "$work/$1.pem" -keyfile "$work/$1.key" \
        -startdate "$3" -enddate "$4" -extfile "$work/server.ext" -in "$work/$2.csr" -out "$work/$2.pem" 2>/dev/null
}

make_ca test-ca "/CN=Tovra Test CA"
make_ca unknown-ca "/CN=Unknown Test CA"
make_server test-ca server
make_server unknown-ca unknown-server
make_server test-ca wrong-host-server wrong-host.ext wrong-host.tovra.test
make_dated_server test-ca expired-server 20010101000000Z 20020101000000Z
make_dated_server test-ca not-yet-valid-server 20900101000000Z 20910101000000Z

cp "$work/test-ca.pem" "$work/server.pem" "$work/server.key" \
   "$work/unknown-server.pem" "$work/unknown-server.key" \
   "$work/wrong-host-server.pem" "$work/wrong-host-server.key" \
   "$work/expired-server.pem" "$work/expired-server.key" \
   "$work/not-yet-valid-server.pem" "$work/not-yet-valid-server.key" "$out/"
chmod 600 "$out/server.key" "$out/unknown-server.key" "$out/wrong-host-server.key" \
   "$out/expired-server.key" "$out/not-yet-valid-server.key"
