#pragma once

#include <functional>
#include <thread>

namespace platform {

// Making a thread costs the thread that makes it a stack mapping and page-table changes:
// half a millisecond or more each on some machines, enough to hold up the main thread when a
// pool or a queue starts several at once. Threads asked for here are made by one starter
// thread of the process instead, and the asking thread goes on at once. The starter itself
// is made by the first caller.
//
// A thread the system refuses (a shortage of memory or of threads, mostly passing) is asked
// for again a few times. One that still cannot be made is logged, and the caller hears of it
// on the starter thread, or on the main thread while the starter has no thread of its own.
// What the caller does there is short and never waits, as every other thread start waits
// behind it (and on the main thread, the page): it may do short work that cannot wait (a
// base-map tile drawn from memory), answer its waiting work as failed in its own terms (no
// tile this time, an error for a call), or leave the work waiting and ask again later. Work
// that may wait on the page or on another thread never runs there.

// Runs body on a new detached thread, soon. A thread that cannot be made does not run body:
// cannotStart, if given, is called instead, as said above.
void startDetachedThread(std::function<void()> body, std::function<void()> cannotStart = {});

// Makes a new joinable thread that runs body, and hands it to adopt on the starter thread
// (before or after body has begun). A thread that cannot be made hands adopt an empty,
// unjoinable thread, so a caller counting on adopt always hears back; adopt is then short, as
// cannotStart is.
void startThread(std::function<void()> body, std::function<void(std::thread)> adopt);

// For a caller whose work waits for a thread that could not be made: runs ask once, about a
// second from now, where cannotStart runs (and as short), so that the caller asks for a thread
// again even when no new work comes.
void askAgainLater(std::function<void()> ask);

// Whether the main thread makes the threads, the starter's own thread having been refused.
// Code on the main thread that waits for work needing a new thread turns the main loop
// meanwhile, or it would wait for ever.
bool mainThreadStartsThreads();

// For tests: the next `attempts` attempts to make a thread fail as a refusal of the system
// would (a negative count: every attempt until this is called again with 0).
struct ThreadStarterDriver {
  static void failAttempts(int attempts);
};

}  // namespace platform
