#pragma once
// How long a test waits for something that should happen soon. Generous on
// purpose: the machine is shared and at times slow, and a wait that ends
// early is a test that fails for nothing. A test never asserts on how long
// something took.
namespace zevo::test_support {

// Events, timers, sockets and threads (ms).
inline constexpr int kWait = 10000;
// The database server: work that goes through it, its stops and starts (ms).
inline constexpr int kWaitDatabase = 20000;

}  // namespace zevo::test_support
