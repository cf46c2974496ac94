#!/usr/bin/env bash
# Every manual page must render without a single warning from man and groff (unknown macros,
# lines that cannot be broken, bad escapes), at the usual width and at a narrow one.
# Usage: manpage_test.sh PAGE...
set -euo pipefail
if ! command -v man >/dev/null; then
    echo "FAIL: man not found; scripts/install-deps installs it (man-db)"
    exit 1
fi
status=0
for page in "$@"; do
    for width in 80 50; do
        warnings=$(MANWIDTH=$width man --warnings --local-file "$page" 2>&1 >/dev/null)
        if [[ -n $warnings ]]; then
            echo "FAIL: $page at width $width:"$'\n'"$warnings"
            status=1
        fi
    done
done
exit $status
