#pragma once
// Plugs the set-up editors into the console: the edit sheets of the input bus
// views (device inputs, generators, instruments, side chains), the side-chain
// sheet of an insert slot (through the track's document), and the multitrack
// channel view of the output-bus sheet.
//
//   installSetupEditors();      // once, before documents open (the program's main does it)
//
// Threads. Main thread.

void installSetupEditors();
