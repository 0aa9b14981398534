// Checks that the test process has no child left to reap: a started program was either waited
// for or handed over (detached), never left as a zombie.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/wait.h>

namespace OrvaneTest {

inline void ExpectNoChildToReap()
{
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace OrvaneTest
