#!/usr/bin/env bash
# Computes the known answers of the authority tests with tools independent of the library:
# PBKDF2 from python3's hashlib and AES-256-CBC from the openssl command line. Run it by hand
# when the vectors need to change; the tests read the stored vectors/authority.json.
set -euo pipefail
cd "$(dirname "$0")"

KEY_TEXT="Zb4nYq8dRf1sLc6m"
IV_TEXT="Vp2eJt7kWx5hQr9a"
SALT_TEXT="Hc8uNz3gTy6wEp1d"

KEY_HEX=$(python3 -c 'import hashlib,sys; print(hashlib.pbkdf2_hmac("sha1", sys.argv[1].encode(), sys.argv[2].encode()[:16], 100, 32).hex())' "$KEY_TEXT" "$SALT_TEXT")
IV_HEX=$(python3 -c 'import sys; print(sys.argv[1].encode()[:16].hex())' "$IV_TEXT")

encrypt() { printf '%s' "$1" | openssl enc -aes-256-cbc -K "$KEY_HEX" -iv "$IV_HEX" -base64 -A; }

FULL_RECORD='{"userId":1234567,"partnerKey":"pk-01","encryptKey":"s3cr3t-Key","encryptType":"CHACHA20-IETF-POLY1305","partnerStatus":2,"orderId":"ORD-20261212-001"}'
DEFAULTS_RECORD='{"userId":42,"orderId":"ORD-42"}'
ARRAY_RECORD='[1,2,3]'
BAD_TYPE_RECORD='{"userId":7,"encryptType":5}'

KEY_HEX="$KEY_HEX" IV_HEX="$IV_HEX" \
FULL_RECORD="$FULL_RECORD" FULL_KEY="$(encrypt "$FULL_RECORD")" \
DEFAULTS_RECORD="$DEFAULTS_RECORD" DEFAULTS_KEY="$(encrypt "$DEFAULTS_RECORD")" \
ARRAY_RECORD="$ARRAY_RECORD" ARRAY_KEY="$(encrypt "$ARRAY_RECORD")" \
BAD_TYPE_RECORD="$BAD_TYPE_RECORD" BAD_TYPE_KEY="$(encrypt "$BAD_TYPE_RECORD")" \
STORE_KEY="$(encrypt "GroupId")" STORE_VALUE="$(encrypt "group.cc.holvane.major.targetvpn")" \
python3 - > vectors/authority.json <<'PY'
import json, os
e = os.environ
line = {"ip": "127.0.0.2", "token": "tok-abc", "port": 8443, "packageName": "cc.holvane.major", "cpOrderNo": "CP-0001"}
full = json.loads(e["FULL_RECORD"])
defaults = json.loads(e["DEFAULTS_RECORD"])
vectors = {
    "about": "TOBREL authority keys encrypted with PBKDF2-HMAC-SHA1 (python hashlib) and openssl enc -aes-256-cbc under the compress key set; the expected texts are formatted here, not by the library.",
    "aes_key_hex": e["KEY_HEX"],
    "iv_hex": e["IV_HEX"],
    "store_row": {
        "key": "GroupId",
        "value": "group.cc.holvane.major.targetvpn",
        "key_cache": e["STORE_KEY"],
        "value_cache": e["STORE_VALUE"],
    },
    "cases": [
        {
            "name": "full record",
            "record": e["FULL_RECORD"],
            "line": dict(line, authKey=e["FULL_KEY"]),
            "credential": "|%s|%s|%s|%d|MAC|1.0.46" % (line["token"], line["packageName"], full["orderId"], full["userId"]),
            "entry": "ine,%s,%d,%s,%s" % (line["ip"], line["port"], full["encryptKey"], full["encryptType"].lower()),
            "partnerStatus": full["partnerStatus"],
        },
        {
            "name": "record without key and cipher",
            "record": e["DEFAULTS_RECORD"],
            "line": dict(line, authKey=e["DEFAULTS_KEY"]),
            "credential": "|%s|%s|%s|%d|MAC|1.0.46" % (line["token"], line["packageName"], defaults["orderId"], defaults["userId"]),
            "entry": "ine,%s,%d,quorvx5827,aes-256-cfb" % (line["ip"], line["port"]),
            "partnerStatus": 1,
        },
        {
            "name": "record that is not an object",
            "record": e["ARRAY_RECORD"],
            "line": dict(line, authKey=e["ARRAY_KEY"]),
            "errorCode": 3044,
        },
        {
            "name": "cipher name that is not a text",
            "record": e["BAD_TYPE_RECORD"],
            "line": dict(line, authKey=e["BAD_TYPE_KEY"]),
            "errorCode": 3044,
        },
    ],
}
print(json.dumps(vectors, indent=2, ensure_ascii=False))
PY
echo "wrote vectors/authority.json"
