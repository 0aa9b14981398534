// The common base of the operations that work on files (hashing), so pools can be told apart from
// those that run network work.
#pragma once

#include "subsystems/Operation.h"

namespace OrvaneClient {

class FileSystemOperation : public Operation {
};

}  // namespace OrvaneClient
