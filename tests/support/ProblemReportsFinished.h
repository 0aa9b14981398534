// Declared after a test's log capture, so that it ends first: problem reports raised by the code
// under test are sent on their own thread, which must be over before the capture stops listening
// (else the sender logs into a capture being destroyed).
#pragma once

#include <gtest/gtest.h>

#include "common/ProblemReporter.h"

namespace OrvaneTest {

struct ProblemReportsFinished {
    ~ProblemReportsFinished() { EXPECT_TRUE(OrvaneClient::ProblemReporter::Instance().finishSending(20000)); }
};

}  // namespace OrvaneTest
