# Makes every sanitizer finding fail its test, with a stack trace.
export ASAN_OPTIONS=detect_stack_use_after_return=1:${ASAN_OPTIONS:-}
export LSAN_OPTIONS=suppressions=$root/scripts/lib/leaks.supp:print_suppressions=0:${LSAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:${UBSAN_OPTIONS:-}
export TSAN_OPTIONS=suppressions=$root/scripts/lib/races.supp:halt_on_error=1:atexit_sleep_ms=0:${TSAN_OPTIONS:-}
