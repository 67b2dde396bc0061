// awgterm: a console terminal for an arbitrary waveform generator on TCP port 4000.
#include "console/console.h"

int main(int argc, char** argv) { return runConsole(argc, argv); }
