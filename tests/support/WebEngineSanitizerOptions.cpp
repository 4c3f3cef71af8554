// The browser engine's own library frees some objects through a base of another size, which the
// address sanitizer's sized-delete check reports inside that library, and it keeps allocations
// for the life of the process. Linked only into the test binaries that load the engine: for them
// that check is off and only third-party leaks are suppressed; every other check still covers
// our code. The suppressions repeat tests/support/lsan.supp, which a test run through ctest does
// not always receive.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore\n"
           "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libQt6Network\n"
           "leak:libQt6XcbQpa\nleak:libqoffscreen\nleak:libdbus\nleak:libglib\nleak:libgobject\nleak:libEGL\n"
           "leak:libGLX\nleak:libfreetype\n";
}
