#!/usr/bin/env bash
# mathcomp-cli under address-space limits from 100 MB to 600 MB: large
# commands, a line too big for memory, failed writes and unreadable files.
# At every limit: no death by a signal, one reply per command line, and the
# documented exit status.
#   tests/cli/memory_limits.sh PATH-TO-mathcomp-cli
set -uo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL (limit $limit MB): $*"
    failures=$((failures + 1))
}

# A sum of 500,001 terms between a set and an evaluate.
{
    printf '%s\n' '["set","a","2"]'
    printf '["make","a'
    for ((i = 0; i < 1000; ++i)); do printf '+a%.0s' {1..499}; printf '+a'; done
    printf '"]\n'
    printf '%s\n' '["evaluate"]'
} > "$work/sum.jsonl"
# A 200 MB line, then two commands that must still run.
{
    printf '["make","'
    head -c 200000000 /dev/zero | tr '\0' 'x'
    printf '"]\n'
    printf '%s\n' '["set","b","5"]' '["make","b*2"]' '["evaluate"]'
} > "$work/big.jsonl"
{
    head -c 200000000 /dev/zero | tr '\0' 'x'
    printf '\n:set b 5\nb*2\n'
} > "$work/big.txt"

# run NAME EXPECTED-LINES ARGS... < input: checks the status and the replies.
check_jsonl() {
    local name="$1" lines="$2" status="$3"
    if ((status >= 128)); then fail "$name: died with status $status"; return; fi
    local count errors
    count=$(wc -l < "$work/out")
    if [[ "$count" != "$lines" ]]; then fail "$name: $count replies for $lines lines"; fi
    if grep -qv '^{.*}$' "$work/out"; then fail "$name: a reply that is not one object"; fi
    errors=$(grep -c '"protocol_error"' "$work/out")
    if ((errors > 0 && status != 1)) || ((errors == 0 && status != 0)); then
        fail "$name: status $status with $errors protocol errors"
    fi
}

for limit in $(seq 100 50 600); do
    (
        ulimit -v $((limit * 1024))
        "$cli" --jsonl "$work/sum.jsonl" > "$work/out" 2> "$work/err"
    )
    check_jsonl "500,000 terms" 3 $?
    # The value, or a command that says why there is none.
    if ! tail -n 1 "$work/out" | grep -q '"value":"1000002"' && ! grep -q '"error":"Out of memory."' "$work/out"; then
        fail "500,000 terms: no value, and no command says Out of memory."
    fi

    (
        ulimit -v $((limit * 1024))
        "$cli" --jsonl < "$work/big.jsonl" > "$work/out" 2> "$work/err"
    )
    check_jsonl "200 MB line" 4 $?
    if ! tail -n 1 "$work/out" | grep -q '"value":"10"'; then fail "200 MB line: the commands after it did not run"; fi

    (
        ulimit -v $((limit * 1024))
        "$cli" --decimal-separator . < "$work/big.txt" > "$work/out" 2> "$work/err"
    )
    status=$?
    if ((status >= 128)); then fail "human mode, 200 MB line: died with status $status"; fi
    if ! grep -q '^value: 10$' "$work/out"; then fail "human mode, 200 MB line: the lines after it did not run"; fi

    # Failed writes: a message and status 3; a closed pipe: quietly 141.
    for args in "--jsonl $work/sum.jsonl" "1+2" "--help" "--version"; do
        (
            ulimit -v $((limit * 1024))
            # shellcheck disable=SC2086
            "$cli" $args > /dev/full 2> "$work/err"
        )
        status=$?
        if ((status != 3)) || ! grep -q 'cannot write the output: No space left on device' "$work/err"; then
            fail "$args to /dev/full: status $status, $(cat "$work/err")"
        fi
        (
            ulimit -v $((limit * 1024))
            # shellcheck disable=SC2086
            "$cli" $args >&- 2> "$work/err"
        )
        status=$?
        if ((status != 3)) || ! grep -q 'cannot write' "$work/err"; then fail "$args, output closed: status $status"; fi
    done
    for args in "--jsonl $work/sum.jsonl" "1+2"; do
        (
            ulimit -v $((limit * 1024))
            trap '' PIPE
            # The reader is gone before the program starts: a FIFO opened for
            # reading and writing (which does not wait for a reader), its write
            # end opened, then the reading one closed, so that every write
            # fails whenever the program makes it.
            rm -f "$work/fifo"
            mkfifo "$work/fifo"
            exec 4<> "$work/fifo" 5> "$work/fifo" 4<&-
            # shellcheck disable=SC2086
            "$cli" $args >&5 5>&- 2> "$work/err"
            echo $?
        ) > "$work/pipe"
        status=$(cat "$work/pipe")
        if [[ "$status" != 141 ]] || [[ -s "$work/err" ]]; then fail "$args, closed pipe: status $status, $(cat "$work/err")"; fi
    done

    # Files that cannot be read: a message and status 2.
    for file in "$work" /proc/self/mem; do
        (
            ulimit -v $((limit * 1024))
            "$cli" --jsonl "$file" > "$work/out" 2> "$work/err"
        )
        status=$?
        if ((status != 2)) || ! grep -q "cannot read" "$work/err"; then fail "reading $file: status $status"; fi
    done
done
if ((failures > 0)); then
    echo "$failures failures"
    exit 1
fi
echo "all limits passed"
