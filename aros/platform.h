// The program's entry, as the platform's start-up calls it once the process
// is set up: on AROS the C runtime's start-up code (aros/amiga/entry.cpp), on
// Linux the stand-in's (aros/standin/startup.h).
#pragma once

namespace veltor {
int main(int argc, char** argv);  // the program's entry (driver/main_amiga)
}
