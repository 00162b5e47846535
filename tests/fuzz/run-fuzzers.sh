#!/usr/bin/env bash
# Runs fuzz targets for a given time each, one after the other, and prints
# how many inputs each one tried.
#
#   tests/fuzz/run-fuzzers.sh [seconds] [target...]
#
# seconds defaults to 30; targets default to all of them (imageload,
# shifttable, ordertext, ...: the names without "fuzz_"). The targets come
# from the fuzz preset's build (FUZZ_BUILD_DIR, default build/fuzz). Each run
# starts from the seed corpus in tests/fuzz/corpus/<target>; the inputs it
# finds worth keeping go to <build>/fuzz-corpus/<target>, and the input of
# a crash, leak, timeout or broken promise to <build>/fuzz-artifacts/. Exits
# non-zero if any target found one.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-30}
shift || true
build=${FUZZ_BUILD_DIR:-build/fuzz}
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for seeds in tests/fuzz/corpus/*/; do
        targets+=("$(basename "$seeds")")
    done
fi

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
# Reads past libhdf5's own buffers inside libhdf5 (tests/asan.supp says which).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}suppressions=$PWD/tests/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1"
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

failed=()
library_faults=()

# Debian 12's libhdf5 1.10.8 and libcbf 0.9.7 crash inside themselves on
# some damaged files: libhdf5 follows a null pointer while it reads a
# damaged group heap (a plain H5Fopen + H5Lvisit program crashes the same
# way) or frees a pointer it never set while it drops a damaged link table
# (the crash then shows in the sanitizer's free); libcbf's lexer reads
# freed memory while it parses a damaged header.
# Such a crash is the library's, as libhdf5's reads past its own buffers are
# (tests/asan.supp): a SEGV or read of freed memory whose every frame, from
# the top down to the first of ours, is the library's or the C library's
# that it called. It is listed apart, its input kept, and it does not fail
# the run; any other crash, any write past a buffer and any crash that
# passes through our code first still does.
# Debian 12's cfitsio 4.2.0 copies a binary table's TTYPEn value, as long
# as a card allows when it is not quoted, into a shorter field (ffgtbp,
# while it counts or moves between a file's HDUs); the C library's
# fortified strcpy stops it before it writes, and aborts. That abort is the
# library's too when every frame between the C library's check and the
# first of ours is cfitsio's.
inside_library() {
    if grep -q '^\*\*\* buffer overflow detected \*\*\*' "$1"; then
        awk '/ERROR: libFuzzer: deadly signal/ { on = 1; next }
             on && /^ *#[0-9]+ / {
                 if ($0 ~ /rowshift::|LLVMFuzzerTestOneInput/) exit seen ? 0 : 1
                 if ($0 ~ /libcfitsio/) { seen = 1; next }
                 if (!seen && $0 ~ /__sanitizer_|fuzzer::|libc\.so|nptl|stdlib|libio|debug\/|signal\//) next
                 exit 1
             }' "$1"
        return
    fi
    grep -q 'ERROR: AddressSanitizer: SEGV' "$1" ||
        { grep -q 'ERROR: AddressSanitizer: heap-use-after-free' "$1" &&
            grep -q '^READ of size' "$1"; } || return 1
    awk '/ERROR: AddressSanitizer: (SEGV|heap-use-after-free)/ { on = 1; next }
         on && /^ *#[0-9]+ / {
             if ($0 ~ /rowshift::|LLVMFuzzerTestOneInput/) exit seen ? 0 : 1
             if ($0 ~ /libhdf5_serial|libcbf/) { seen = 1; next }
             if (!seen && $0 ~ /memcpy|memmove|printf|__interceptor_|__asan::|libc\.so/) next
             exit 1
         }' "$1"
}

for target in "${targets[@]}"; do
    exe="$build/tests/fuzz/fuzz_$target"
    seeds="tests/fuzz/corpus/$target"
    if [[ ! -x "$exe" || ! -d "$seeds" ]]; then
        echo "fuzz_$target: no such target (build the fuzz preset first)" >&2
        failed+=("$target")
        continue
    fi
    found="$build/fuzz-corpus/$target"
    log="$build/fuzz-logs/$target.log"
    mkdir -p "$found"
    # Timeouts and memory are generous: the machine may be shared, and a
    # picture at the size limit legitimately takes a few hundred megabytes.
    if "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target-" \
        "$found" "$seeds" >"$log" 2>&1; then
        status=ok
    elif inside_library "$log"; then
        status=library
        library_faults+=("$target")
    else
        status=FAILED
        failed+=("$target")
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    corpus=$(find "$found" -type f | wc -l)
    printf 'fuzz_%-12s %-6s %12s executions in %ss, %s inputs found\n' \
        "$target" "$status" "${runs:-?}" "$seconds" "$corpus"
    if [[ $status != ok ]]; then
        grep -E 'ERROR|SUMMARY|runtime error|broken promise|Test unit written' "$log" | head -n 20 >&2
        echo "full log: $log" >&2
    fi
done

if [[ ${#library_faults[@]} -ne 0 ]]; then
    echo "a library crashed inside itself on a damaged file in: ${library_faults[*]}" \
        "(inputs kept in $build/fuzz-artifacts)" >&2
fi
if [[ ${#failed[@]} -ne 0 ]]; then
    echo "fuzzing found problems in: ${failed[*]}" >&2
    exit 1
fi
