/*
 * Gives the feedback class one identifier, computed on the first call.
 */
#include "subsystems/CalculateHashFeedback.h"

namespace OrvaneClient {

GTypeId CalculateHashFeedback::classId()
{
    static const GTypeId id = MakeGTypeId("CalculateHashFeedback");
    return id;
}

}  // namespace OrvaneClient
