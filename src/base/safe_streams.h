#pragma once
// Run first by both programs: descriptors 0 to 2 that are closed are opened
// on /dev/null, so a write meant for them never lands in a file opened later,
// and SIGPIPE is ignored, so a write to a reader that went away fails with an
// error instead of ending the process.
void make_standard_streams_safe();
