#!/usr/bin/env bash
# Writes the encoding fixtures of the delimited-text tests from customers.utf8.csv with iconv: the same
# customers in the encodings that spreadsheet programs and scripts save, with and without a byte-order
# mark. Run it from anywhere; it writes beside itself.
set -euo pipefail
cd "$(dirname "$0")"
source=customers.utf8.csv
iconv -f UTF-8 -t WINDOWS-1252 "$source" > customers.windows-1252.csv
iconv -f UTF-8 -t ISO-8859-15 "$source" > customers.iso-8859-15.csv
iconv -f UTF-8 -t UTF-16LE "$source" > customers.utf16le.csv
{ printf '\xff\xfe'; cat customers.utf16le.csv; } > customers.utf16le-bom.csv
{ printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE "$source"; } > customers.utf16be-bom.csv
{ printf '\xff\xfe\x00\x00'; iconv -f UTF-8 -t UTF-32LE "$source"; } > customers.utf32le-bom.csv
{ printf '\x00\x00\xfe\xff'; iconv -f UTF-8 -t UTF-32BE "$source"; } > customers.utf32be-bom.csv
printf 'Naam;Stad\n' | iconv -f UTF-8 -t SHIFT_JIS > customers.shift_jis.csv
printf '\xe5\xb1\xb1\xe7\x94\xb0;\xe6\x9d\xb1\xe4\xba\xac\n' | iconv -f UTF-8 -t SHIFT_JIS >> customers.shift_jis.csv
