#pragma once

#include <functional>
#include <thread>

namespace platform {

// Making a thread costs the thread that makes it a stack mapping and page-table changes:
// half a millisecond or more each on some machines, enough to hold up the main thread when a
// pool or a queue starts several at once. Threads asked for here are made by one starter
// thread of the process instead, and the asking thread goes on at once. The starter itself
// is made by the first caller.

// Runs body on a new detached thread, soon. A thread that cannot be made is logged and its
// body never runs.
void startDetachedThread(std::function<void()> body);

// Makes a new joinable thread that runs body, and hands it to adopt on the starter thread
// (before or after body has begun). A thread that cannot be made is logged and adopt gets an
// empty, unjoinable thread, so a caller counting on adopt always hears back.
void startThread(std::function<void()> body, std::function<void(std::thread)> adopt);

}  // namespace platform
