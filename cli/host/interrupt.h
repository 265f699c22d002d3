// Ctrl-C, SIGTERM and SIGHUP for the whole command, armed once before it
// runs. The handler only asks the running library call to stop
// (kavel_cancel) and records the signal: nothing is renamed or removed
// here, since the library leaves the storage tree as it was. The command
// ends once that call has returned, with 128 + the signal's number, as a
// shell reports a command a signal ended. A second signal of those ends it
// at once: the library's work survives even that.
//
// SIGPIPE is ignored, so a closed output pipe fails a write (and the
// command, at its end) rather than killing it in the middle of its work.
#pragma once

namespace kavel::cli {

void arm_interrupts();

// The signal that asked the command to stop, or 0.
int interrupting_signal();

// 128 + interrupting_signal().
int interrupted_exit_status();

}  // namespace kavel::cli
