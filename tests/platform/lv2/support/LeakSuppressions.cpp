// Leaks of installed plug-ins themselves, not of the host, left out of the
// leak checker's report in sanitizer builds:
//  - the example metronome never frees the click it allocates when instantiated.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:eg-metro.lv2/metro.so\n";
}
