// The end-to-end tests' main: with AWGTERM_UNDER_TEST=windows every table
// runs against awgterm.exe under Wine, less the tests whose files say they
// need what it lacks (tests/support/needs.h), each left out with its reason.
#include <gtest/gtest.h>

#include "needs.h"
#include "run_process.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    test::leaveOutWhatIsLacking();
    test::keepWineServerUp();
    return RUN_ALL_TESTS();
}
