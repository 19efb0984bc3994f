// Leaks of the JACK library that the engine's JACK suites meet, for the leak
// checker of the address-sanitizer build. libjack keeps its metadata store in a
// Berkeley DB environment of each of its process-wide contexts; when a server
// is killed, libjack drops the context at the next client open in the process
// and a few blocks of the database library stay behind. Only blocks allocated
// inside the database library are left out of the report.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-5.3.so\n"; }
