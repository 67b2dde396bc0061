// awgterm: a console terminal for an arbitrary waveform generator on TCP port 4000.
#include "console/console.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    // A command line the program cannot hold names nothing to connect to.
    if (platArguments(&argc, &argv) != 0) return 1;
    return runConsole(argc, argv);
}
