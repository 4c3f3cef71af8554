// The sanitizer build of the client. The web engine, which the web module loads with the first web
// page, frees some objects through a base of another size inside its own library, which the
// address sanitizer's sized-delete check reports, and keeps allocations for the life of the
// process. Only that check is off and only the engine's leaks are suppressed: every other check
// still covers our code.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\n";
}
