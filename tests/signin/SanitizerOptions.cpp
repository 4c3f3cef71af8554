// The browser engine's own library frees some objects through a base of another size, which the
// address sanitizer's sized-delete check reports inside that library, and it keeps allocations
// for the life of the process. For this binary only that check is off and only that library's
// leaks are suppressed: every other check still covers our code.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\n";
}
