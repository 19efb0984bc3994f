#pragma once
// Makes the console build the input strips' own views: the source bus views
// by bus kind, the device-input and generator source sections and the inserts
// section. Called once at launch, before the first console is made.
//
// Threads. Main thread.

void registerInputStripClasses();
