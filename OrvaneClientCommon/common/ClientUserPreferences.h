// The process-wide preferences in use. The application shell creates the preferences object,
// keeps it for the life of the process and hands it over with Set (the client core does this when
// it starts); the product databases and the install task read it with Get. The pointer is not
// owned. Set and Get are safe from any thread; Get returns null before the first Set.
#pragma once

#include "common/IUserPreferences.h"

namespace OrvaneClient {

class ClientUserPreferences {
public:
    static void Set(IUserPreferences* preferences);
    static IUserPreferences* Get();
};

}  // namespace OrvaneClient
