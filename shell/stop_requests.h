// Stop requests: SIGTERM, SIGINT and SIGHUP caught while a log may be open.
// The handlers only record which signal came and write one byte to a wake
// pipe, so a sleeping sampler or watch wakes at once and a console run can
// finish through its normal exit. Who installs them, and when, is the
// program's business.
#pragma once

#include <time.h>

// Creates the wake pipe once, both ends close-on-exec and the write end
// non-blocking; on failure both ends stay -1. Only a run that sleeps (the
// sampler, a watch) needs it.
void create_wake_pipe();
int wake_pipe_read_end(); // -1 without a pipe
// Catches SIGTERM, SIGINT and SIGHUP. A caught SIGHUP still ends the
// process by its default action until stop_on_hangup is called.
void install_stop_handlers();
// A run with a log: from now on SIGHUP (a closed terminal, an ended
// session) is a stop request like SIGTERM. Called before the log opens.
void stop_on_hangup();
// Blocks SIGTERM, SIGINT and SIGHUP on the calling thread until release: a
// program holds them from its first instruction until it knows whether it
// catches them, so that one that comes in between is neither lost nor fatal
// too early. Threads inherit the mask: release before starting any.
void hold_stop_signals();
void release_stop_signals();
bool stop_requested();
// Puts the default actions back; a stop request that came in the meantime
// then ends the process by its signal, as if it had never been caught.
void restore_default_stop_actions();

// waiting

timespec monotonic_now();
// Sleeps until `wait` seconds have passed or a stop request arrives. The
// byte a stop writes into the pipe is never read: a wake-up always comes
// with the stop flag set, and the sleeper is expected to end right after.
// With watched_fd, the write end of a pipe, the sleep also ends when that
// pipe's reader has gone; false then.
bool sleep_unless_stopped(double wait, int watched_fd = -1);
