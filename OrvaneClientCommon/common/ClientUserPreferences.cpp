/*
 * Holds one preferences pointer in an atomic, whose default ordering makes writes done before Set
 * visible after Get.
 */
#include "common/ClientUserPreferences.h"

#include <atomic>

namespace OrvaneClient {

namespace {
std::atomic<IUserPreferences*> g_preferences{nullptr};
}  // namespace

void ClientUserPreferences::Set(IUserPreferences* preferences) { g_preferences.store(preferences); }

IUserPreferences* ClientUserPreferences::Get() { return g_preferences.load(); }

}  // namespace OrvaneClient
