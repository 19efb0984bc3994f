// The JACK tests run the other JACK client (the test's peer) in the same
// process. JACK orders the two clients' process threads through its server, out
// of sight of the thread sanitizer, so the peer writing an event into its port
// buffer and the backend reading it in the next client's turn look like a race.
// Only reports that involve the peer's event write are suppressed.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "race:jack_midi_event_write\n";
}
