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
// on the starter thread, a thread that exists: it runs its waiting work there or answers it,
// so no work is left waiting for a thread that never comes.

// Runs body on a new detached thread, soon. A thread that cannot be made does not run body:
// cannotStart, if given, is called on the starter thread instead.
void startDetachedThread(std::function<void()> body, std::function<void()> cannotStart = {});

// Makes a new joinable thread that runs body, and hands it to adopt on the starter thread
// (before or after body has begun). A thread that cannot be made hands adopt an empty,
// unjoinable thread, so a caller counting on adopt always hears back.
void startThread(std::function<void()> body, std::function<void(std::thread)> adopt);

// For tests: the next `attempts` attempts to make a thread fail as a refusal of the system
// would (a negative count: every attempt until this is called again with 0).
struct ThreadStarterDriver {
  static void failAttempts(int attempts);
};

}  // namespace platform
