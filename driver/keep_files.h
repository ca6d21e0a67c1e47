// What a run without SYNC leaves for the next run and shows while it runs:
// the rate the clock was run at in ENVARC:veltor/drift (ppm on its first
// line, when it was written on the second), and the run's state in
// ENV:veltor/status, a few "key value" lines. Both go through dos's files: a
// write goes to a new file, which then takes the old one's name, so that a
// failure on the way leaves the old file whole; a failed write is one debug
// line, and the run goes on. A machine without the assign keeps nothing.
#pragma once

namespace veltor {

struct combine_delta;

constexpr char KEPT_RATE_FOLDER[] = "ENVARC:veltor";
constexpr char KEPT_RATE_FILE[] = "ENVARC:veltor/drift";
constexpr char STATUS_FOLDER[] = "ENV:veltor";
constexpr char STATUS_FILE[] = "ENV:veltor/status";

// Called once by the driver of a run without SYNC, once the peers feed the
// combiner cd and before the first poll: the kept rate, when there is a good
// one, seeds the loop; from then on the status is written at every wait
// between polls, and the rate once the loop has settled and then at most
// once an hour. Wraps the PLL hook (to note every combined offset) and
// TB_Sleep, so it comes after Keep_Clock.
void Keep_Files(combine_delta* cd);
// The exit path's part: the rate, when the loop has settled, and the state
// "stopped". Does nothing in a run that never called Keep_Files.
void Keep_Files_End();

// The kept rate's text, NUL-ended: null with ppm set when it is good, or
// else why it is not.
const char* Keep_Files_Parse(const char* text, double* ppm);
// Writes length bytes of text as file (in folder, made where it is missing)
// through file.new, renamed over the old file: false, with IoErr set, when
// a step failed, the old file then whole.
bool Keep_Files_Write(const char* folder, const char* file, const char* text, int length);

}  // namespace veltor
