// The test executables' sanitizer defaults; TSAN_OPTIONS still overrides them.
// Every test executable is built with this file among its sources, since an
// object in a library would not be linked: the sanitizer's runtime already
// defines these hooks weakly.
//
// atexit_sleep_ms=0: by default ThreadSanitizer sleeps a second when a process
// with threads exits, to catch threads that race with the exit. The children
// that the tests and the code under test fork from a threaded process exit
// through it too (their copy of the runtime still counts the parent's
// threads), so every spawn that failed before its exec, and every test
// process, paid that second.
extern "C" const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }
