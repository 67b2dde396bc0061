// Inside the platform layer: the part of a new file's name that nobody can
// foresee (random-posix.cpp, random-win32.cpp).
#pragma once

// Eight bytes from the system's random source; without one (a very old
// kernel), the clock and the process, which the exclusive create and its
// retries still keep safe. attempt varies the fallback between retries.
[[nodiscard]] unsigned long long randomTag(int attempt);
