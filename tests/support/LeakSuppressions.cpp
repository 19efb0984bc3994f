// Leaks of other libraries, not of ours, left out of the leak checker's report
// in the address-sanitizer build. Every test executable links this list (the
// checker reads one list a process):
//  - libjack keeps its metadata store in a Berkeley DB environment under
//    /dev/shm, which a stopping jackd removes for every server on the machine;
//    a client open in another process meanwhile fails to open the store, and
//    then, as when a server was killed under an open context, a few blocks of
//    the database library stay behind. Any process that opens a JACK client
//    can meet it while the test command's private servers start and stop, the
//    suites told to reach no server among them. Only blocks allocated inside
//    the database library are left out.
//  - the example metronome plug-in never frees the click it allocates when
//    instantiated.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdb-5.3.so\n"
           "leak:eg-metro.lv2/metro.so\n";
}
