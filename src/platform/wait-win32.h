// Inside the Windows platform layer: the event loop's wait for the one
// socket, which sees the interrupt that the console's control handler
// records.
#pragma once

// Waits until s is readable (or writable), for at most milliseconds (-1: no
// bound): 1, 0 timed out, -1 failure (WSAGetLastError tells), or
// kPlatInterrupted.
[[nodiscard]] int waitForSocket(int s, bool writable, long long milliseconds);
