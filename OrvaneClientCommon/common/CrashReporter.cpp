/*
 * No-op crash hooks that keep no state, so calls may be repeated or unpaired.
 */
#include "common/CrashReporter.h"

namespace OrvaneClient {

bool CrashReporter::Install() { return true; }
void CrashReporter::Uninstall() {}
void CrashReporter::AddCurrentThread() {}
void CrashReporter::RemoveCurrentThread() {}

}  // namespace OrvaneClient
